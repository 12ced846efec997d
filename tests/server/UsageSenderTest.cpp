#include "server/UsageSender.h"

#include "server/Gzip.h"
#include "server/LocalServer.h"
#include "server/TelemetryIntake.h"
#include "server/TelemetryLogs.h"
#include "storage/Preferences.h"
#include "storage/WriteDatabase.h"
#include "support/HttpClient.h"
#include "support/ManualClock.h"
#include "support/QtTestApp.h"
#include "support/RecordingHandler.h"
#include "support/SqlProbe.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace tallyglass {
namespace {

using namespace std::chrono_literals;

// Telemetry stands for what another machine sent.
MessageInsert message(const std::string& id, const std::string& session, bool fromTelemetry = false)
{
    return {.messageId = id, .sessionId = session, .timestamp = "2025-01-15T10:00:00.000Z", .role = "assistant",
            .model = "claude-sonnet-4-5", .inputTokens = 100, .outputTokens = 20,
            .machine = fromTelemetry ? "elsewhere" : "", .fromTelemetry = fromTelemetry, .project = {}};
}

std::vector<MessageInsert> messages(int from, int count, const std::string& session)
{
    std::vector<MessageInsert> out;
    for (int i = from; i < from + count; ++i)
        out.push_back(message("msg_" + std::to_string(i), session));
    return out;
}

// A collector that answers each request with the next answer it was given
// (200 once they run out) and keeps what it received. One connection at a
// time, on a thread of its own that ends with it.
class FakeCollector {
public:
    struct Request {
        std::string head;
        std::string body;
    };

    FakeCollector()
    {
        port_ = test::findFreePorts(1);
        fd_ = test::listenOnLoopback(port_);
        if (fd_ < 0)
            throw std::runtime_error("the collector cannot listen");
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeCollector()
    {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::uint16_t port() const { return port_; }
    void answerNext(std::string statusAndHeaders)
    {
        const std::lock_guard guard(lock_);
        answers_.push_back(std::move(statusAndHeaders));
    }
    std::vector<Request> received() const
    {
        const std::lock_guard guard(lock_);
        return received_;
    }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd listening{fd_, POLLIN, 0};
            if (::poll(&listening, 1, 50) <= 0)
                continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0) {
                answer(client);
                ::close(client);
            }
        }
    }

    void answer(int client)
    {
        std::string bytes;
        char buffer[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        while (headEnd == std::string::npos || bytes.size() < headEnd + 4 + length) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0)
                return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (headEnd == std::string::npos && (headEnd = bytes.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = bytes.find("ontent-Length: ");
                length = at < headEnd ? std::stoul(bytes.substr(at + 15)) : 0;
            }
        }
        std::string status = "200 OK";
        {
            const std::lock_guard guard(lock_);
            received_.push_back({bytes.substr(0, headEnd), bytes.substr(headEnd + 4)});
            if (!answers_.empty()) {
                status = answers_.front();
                answers_.pop_front();
            }
        }
        const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::deque<std::string> answers_;
    std::vector<Request> received_;
    std::thread thread_;
};

std::shared_ptr<WriteDatabase> database(const std::string& machine)
{
    WriteDatabase::Options options;
    options.machineName = machine;
    return std::make_shared<WriteDatabase>(test::freshDirectory() / "app.db", options);
}

UsageSender::Options timing(const test::ManualClock& clock, int batchSize)
{
    UsageSender::Options options;
    options.batchSize = batchSize;
    options.now = clock.function();
    return options;
}

// A receiver as the application runs one: the local server taking exports
// into a database of its own, under another machine's name.
struct Receiver {
    explicit Receiver(std::uint16_t port, std::shared_ptr<WriteDatabase> into)
        : server(port, 1, std::make_shared<test::RecordingHandler>())
    {
        server.setTelemetry(std::make_shared<TelemetryIntake>(wallClockNow, into->machineName()),
                            [into, this](const std::vector<MessageInsert>& batch) {
                                into->insertBackfillMessages(batch);
                                ++batches;
                            });
        server.start();
        if (!test::waitUntil([&] { return server.boundPort() != 0; }))
            throw std::runtime_error("the receiver did not come up");
    }
    std::atomic<int> batches{0}; // before the server, which stores its last batches as it ends
    LocalServer server;
};

// Waits for `done`, moving the sender's clock on to each retry it waits for.
bool waitRetrying(UsageSender& sender, test::ManualClock& clock, const std::function<bool()>& done)
{
    return test::waitUntil([&] {
        if (done())
            return true;
        if (const auto at = sender.progress().retryAt; at && *at > clock.now()) {
            clock.advance(*at - clock.now());
            sender.timeMoved();
        }
        return false;
    });
}

// Two instances: what the sender stores reaches the receiver once, in
// batches, through a receiver that goes away and comes back; a restart goes
// on from the mark, and a batch sent again stores nothing twice.
TEST(UsageSenderTest, everyMessageArrivesOnceThoughTheReceiverIsAwayAndTheSenderRestarts)
{
    test::qtApp();
    Preferences::shared().resetForTests();
    test::ManualClock clock;
    auto mine = database("desk");
    auto theirs = database("server");
    const std::uint16_t port = test::findFreePorts(1);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    const auto stored = [&] { return std::stoi(test::SqlProbe(theirs->path()).value("SELECT COUNT(*) FROM messages")); };
    // Telemetry and another instance's messages are never sent on.
    mine->insertBackfillMessages({message("otel:x#1", "t", true), message("otel:x#2", "t", true)});
    mine->insertBackfillMessages(messages(0, 25, "s1"));
    mine->setSessionProjects({{"s1", "/home/me/app"}}, false);

    auto receiver = std::make_unique<Receiver>(port, theirs);
    auto sender = std::make_unique<UsageSender>(endpoint, mine, "desk", timing(clock, 10));
    sender->start();
    // Counted once stored: the count may lag the rows by a moment.
    ASSERT_TRUE(test::waitUntil([&] { return stored() == 25 && receiver->batches == 3; }));

    receiver.reset(); // away while more is stored: tried again and again, nothing skipped
    mine->insertMessages(messages(25, 30, "s2"));
    ASSERT_TRUE(test::waitUntil([&] { return sender->progress().failuresInRow >= 1; }));
    for (int i = 0; i < 3; ++i) {
        const auto at = *sender->progress().retryAt;
        clock.advance(at - clock.now());
        sender->timeMoved();
        ASSERT_TRUE(test::waitUntil([&] { return sender->progress().failuresInRow >= i + 2; }));
    }
    receiver = std::make_unique<Receiver>(port, theirs);
    ASSERT_TRUE(waitRetrying(*sender, clock, [&] { return stored() == 55; }));

    sender.reset();
    mine->insertBackfillMessages(messages(55, 5, "s3"));
    sender = std::make_unique<UsageSender>(endpoint, mine, "desk", timing(clock, 10));
    sender->start();
    ASSERT_TRUE(test::waitUntil([&] { return stored() == 60 && receiver->batches >= 4; }));
    EXPECT_EQ(receiver->batches, 4) << "only what came after the mark";

    sender.reset();
    mine->setSentMark(UsageSender::logsUrl(endpoint), 0); // everything again
    sender = std::make_unique<UsageSender>(endpoint, mine, "desk", timing(clock, 10));
    sender->start();
    ASSERT_TRUE(test::waitUntil([&] { return receiver->batches == 10; }));
    sender.reset();
    test::SqlProbe probe(theirs->path());
    EXPECT_EQ(stored(), 60);
    EXPECT_EQ(probe.value("SELECT COUNT(*) FROM messages WHERE machine = 'desk' AND fromTelemetry = 1 "
                          "AND messageId LIKE 'tallyglass:4:desk/msg!_%' ESCAPE '!'"), "60");
    EXPECT_EQ(probe.value("SELECT project FROM sessions WHERE sessionId = 's1'"), "/home/me/app");
}

// What goes on the wire, and how long the sender waits after each refusal:
// the seconds a 429 or 503 names, else a pause that doubles.
TEST(UsageSenderTest, batchesAreGzippedJsonAndEachRefusalWaitsAsItSays)
{
    test::qtApp();
    test::ManualClock clock;
    auto mine = database("desk");
    mine->insertBackfillMessages(messages(0, 3, "s1"));
    FakeCollector collector;
    struct Refusal {
        const char* answer;
        std::chrono::seconds wait;
    };
    const Refusal refusals[] = {
        {"503 Service Unavailable\r\nRetry-After: 7", 7s},
        {"429 Too Many Requests\r\nRetry-After: 3", 3s},
        {"500 Internal Server Error", 4s}, // the pause doubled under the two before: 1, 2, 4
        {"400 Bad Request", 8s},
    };
    for (const Refusal& r : refusals)
        collector.answerNext(r.answer);
    UsageSender sender("http://127.0.0.1:" + std::to_string(collector.port()), mine, "desk", timing(clock, 1000));
    sender.start();
    std::size_t expected = 1;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.answer);
        ASSERT_TRUE(test::waitUntil([&] { return sender.progress().failuresInRow == static_cast<int>(expected); }));
        clock.advance(r.wait - 1ms);
        sender.timeMoved();
        EXPECT_EQ(collector.received().size(), expected);
        clock.advance(1ms);
        sender.timeMoved();
        ++expected;
        ASSERT_TRUE(test::waitUntil([&] { return collector.received().size() == expected; }));
    }
    ASSERT_TRUE(test::waitUntil([&] { return sender.progress().batchesSent == 1; }));

    const auto requests = collector.received();
    for (const auto& request : requests) {
        EXPECT_TRUE(request.head.starts_with("POST /v1/logs HTTP/1.1\r\n")) << request.head;
        EXPECT_NE(request.head.find("Content-Encoding: gzip\r\n"), std::string::npos);
        EXPECT_NE(request.head.find("Content-Type: application/json\r\n"), std::string::npos);
        EXPECT_EQ(request.body, requests.front().body) << "the same batch each time";
    }
    const auto inflated = Gzip::inflate(requests.back().body, 1 << 20);
    ASSERT_EQ(inflated.status, Gzip::Status::ok);
    const auto json = nlohmann::json::parse(inflated.data);
    const auto& resource = json["resourceLogs"][0]["resource"]["attributes"];
    EXPECT_EQ(resource[0]["value"]["stringValue"], "desk");
    EXPECT_EQ(resource[1]["value"]["stringValue"], "tallyglass");
    const auto& records = json["resourceLogs"][0]["scopeLogs"][0]["logRecords"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]["body"]["stringValue"], "tallyglass.message");
    std::vector<std::string> keys;
    for (const auto& attribute : records[2]["attributes"])
        keys.push_back(attribute["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"event.name", "event.timestamp", "message.id", "session.id", "model",
                                              "input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens",
                                              "cache_creation_1h_tokens", "cost_usd", "subagent"}));
}

TEST(UsageSenderTest, anAddressIsCheckedAndGainsTheLogsPathOnlyWhenItHasNone)
{
    const std::pair<std::string, std::string> urls[] = {
        {"http://collector:4318", "http://collector:4318/v1/logs"},
        {"https://collector/", "https://collector/v1/logs"},
        {"https://collector/otlp/v1/logs", "https://collector/otlp/v1/logs"},
    };
    for (const auto& [given, used] : urls) {
        EXPECT_EQ(UsageSender::endpointProblem(given), std::nullopt) << given;
        EXPECT_EQ(UsageSender::logsUrl(given), used);
    }
    EXPECT_EQ(UsageSender::shownUrl("https://me:secret@collector"), "https://me@collector/v1/logs");
    for (const char* bad : {"collector:4318", "ftp://collector", "http://", "not an address"})
        EXPECT_NE(UsageSender::endpointProblem(bad), std::nullopt) << bad;
}

} // namespace
} // namespace tallyglass

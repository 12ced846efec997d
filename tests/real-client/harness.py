"""The world the real-client test runs in: a temporary $HOME, the Messages API
stand-in, `tallyglass --headless`, Claude Code sessions, and what each of them
logged. Meant to run inside tests/e2e/in-private-network.sh, so that nothing
here can reach the machine's own Tallyglass or the internet."""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from terminal import Terminal

HERE = os.path.dirname(os.path.abspath(__file__))
API_PORT = 45900
MODEL = "claude-sonnet-4-6"  # one Tallyglass prices, so that cost can be checked too
API_KEY = "sk-ant-api03-tallyglass-real-client-fake-key"
OAUTH_TOKEN = "sk-ant-oat01-tallyglass-real-client-fake-token"
OBSERVED_EVENTS = ("SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "SubagentStart",
                   "SubagentStop", "TaskCompleted", "Stop", "SessionEnd")
USER_STATUS = "my-own-status"


def read_jsonl(path):
    records = []
    try:
        with open(path) as lines:
            for line in lines:
                try:
                    records.append(json.loads(line))
                except ValueError:
                    pass  # a line still being written, or two hooks' lines run together
    except FileNotFoundError:
        pass
    return records


class Sandbox:
    def __init__(self, tallyglass, claude, observe=True):
        self.tallyglass, self.claude, self.observe = tallyglass, claude, observe
        self.work = tempfile.mkdtemp(prefix="tallyglass-real-client.")
        self.home = os.path.join(self.work, "home")
        self.config = os.path.join(self.home, ".config")
        self.db = os.path.join(self.config, "tallyglass", "app.db")
        self.projects = os.path.join(self.home, ".claude", "projects")
        self.replies_log = os.path.join(self.work, "replies.jsonl")
        self.requests_log = os.path.join(self.work, "unknown-requests.jsonl")
        self.events_log = os.path.join(self.work, "events.jsonl")
        self.status_log = os.path.join(self.home, "statusline.jsonl")
        self.children = []
        self.server = None
        self.server_starts = 0
        os.makedirs(os.path.join(self.home, ".claude"))
        os.makedirs(os.path.join(self.home, "bin"))
        os.makedirs(os.path.join(self.work, "tmp"))

    def env(self, subscriber=False):
        # Built from nothing, so that a variable of the caller's own Claude
        # Code (an API key, a config dir, a session marker) cannot leak in.
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_CONFIG_HOME": self.config,
            "TMPDIR": os.path.join(self.work, "tmp"), "LANG": "C.UTF-8", "TERM": "xterm-256color",
            "ANTHROPIC_BASE_URL": "http://127.0.0.1:%d" % API_PORT,
            "DISABLE_TELEMETRY": "1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
            "DISABLE_AUTOUPDATER": "1", "DISABLE_ERROR_REPORTING": "1",
            # Else an interactive session tries to fetch and git-clone the
            # official plugin marketplace; offline that only fails, slowly.
            "CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL": "1",
        }
        env["CLAUDE_CODE_OAUTH_TOKEN" if subscriber else "ANTHROPIC_API_KEY"] = OAUTH_TOKEN if subscriber else API_KEY
        return env

    def project(self, name):
        path = os.path.join(self.work, "projects", name)
        os.makedirs(path, exist_ok=True)
        return path

    def prepare(self, project_names):
        """Claude Code's own files as a person who set it up would have them,
        then `tallyglass hook install` on top. Returns the install's output."""
        trusted = {self.project(name): {"hasTrustDialogAccepted": True, "hasCompletedProjectOnboarding": True}
                   for name in project_names}
        state = {"hasCompletedOnboarding": True, "projects": trusted,
                 # Claude Code asks once whether to use a key found in the
                 # environment, and remembers the answer by its last 20 characters.
                 "customApiKeyResponses": {"approved": [API_KEY[-20:]], "rejected": []}}
        with open(os.path.join(self.home, ".claude.json"), "w") as out:
            json.dump(state, out)
        status = os.path.join(self.home, "bin", "my-status")
        with open(status, "w") as out:
            # Keeps what Claude Code handed it, to show the chain passes it on.
            out.write('#!/bin/sh\n{ cat; echo; } >> "$HOME/statusline.jsonl"\necho %s\n' % USER_STATUS)
        os.chmod(status, 0o755)
        observe = "%s %s" % (os.path.join(HERE, "observe-hook"), self.events_log)
        settings = {"statusLine": {"type": "command", "command": "~/bin/my-status"},
                    "hooks": {e: [{"hooks": [{"type": "command", "command": observe}]}] for e in OBSERVED_EVENTS}}
        if not self.observe:
            del settings["hooks"]
        with open(os.path.join(self.home, ".claude", "settings.json"), "w") as out:
            json.dump(settings, out, indent=2)
        done = subprocess.run([self.tallyglass, "hook", "install"], env=self.env(), capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def settings(self):
        with open(os.path.join(self.home, ".claude", "settings.json")) as text:
            return json.load(text)

    def start_api(self):
        argv = [sys.executable, os.path.join(HERE, "fake_api.py"), "--port", str(API_PORT), "--log", self.replies_log,
                "--requests", self.requests_log, "--tag", "rc"]
        log = open(os.path.join(self.work, "fake-api.log"), "w")
        self.children.append(subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT))
        return self.wait_http("http://127.0.0.1:%d/health" % API_PORT, 10, any_status=True)

    def start_tallyglass(self):
        self.server_starts += 1
        log = open(os.path.join(self.work, "headless-%d.log" % self.server_starts), "w")
        self.server = subprocess.Popen([self.tallyglass, "--headless"], env=self.env(), stdout=log,
                                       stderr=subprocess.STDOUT)
        return self.wait_http("http://127.0.0.1:45832/health", 10)

    def start_receiver(self, outer):
        """A second `tallyglass --headless`, in a home of its own, that takes
        telemetry only: on its loopback port and on `outer` with a token."""
        home = os.path.join(self.work, "telemetry-home")
        os.makedirs(home, exist_ok=True)
        env = dict(self.env(), HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        log_path = os.path.join(self.work, "receiver.log")
        log = open(log_path, "w")
        self.children.append(subprocess.Popen([self.tallyglass, "--headless", "--otlp-listen", outer], env=env,
                                              stdout=log, stderr=subprocess.STDOUT))
        token_path = os.path.join(home, ".config", "tallyglass", "otlp-token")

        def ready():
            with open(log_path) as text:
                lines = text.read().splitlines()
            port = next((int(line.rsplit(":", 1)[1]) for line in lines if "server listening on :" in line), None)
            listening = any("listening for other machines' exports on " + outer in line for line in lines)
            return (port, lines) if port and listening and os.path.exists(token_path) else None
        found = wait_for(ready, 10)
        with open(log_path) as text:
            lines = text.read().splitlines()
        token = open(token_path).read().strip() if found else ""
        return {"port": found[0] if found else None, "token": token, "log": lines,
                "db": os.path.join(home, ".config", "tallyglass", "app.db")}

    def telemetry_env(self, endpoint, host, headers=None):
        """Claude Code set up to export its usage as OTLP/HTTP JSON logs from the machine `host`."""
        env = dict(self.env(), CLAUDE_CODE_ENABLE_TELEMETRY="1", OTEL_LOGS_EXPORTER="otlp",
                   OTEL_EXPORTER_OTLP_PROTOCOL="http/json", OTEL_EXPORTER_OTLP_ENDPOINT=endpoint,
                   OTEL_RESOURCE_ATTRIBUTES="host.name=" + host, OTEL_LOGS_EXPORT_INTERVAL="500")
        if headers:
            env["OTEL_EXPORTER_OTLP_HEADERS"] = headers
        return env

    def telemetry_rows(self, session):
        return self.query("SELECT * FROM messages WHERE sessionId = ?", (session,),
                          db=os.path.join(self.work, "telemetry-home", ".config", "tallyglass", "app.db"))

    def stop_tallyglass(self, timeout=10):
        self.server.send_signal(signal.SIGTERM)
        try:
            return self.server.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.server.kill()
            return self.server.wait()

    @staticmethod
    def wait_http(url, timeout, any_status=False):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                urllib.request.urlopen(url, timeout=1).close()
                return True
            except urllib.error.HTTPError:
                if any_status:
                    return True
            except OSError:
                pass
            time.sleep(0.05)
        return False

    def claude_argv(self, *args):
        return [self.claude, "--model", MODEL] + list(args)

    def start_claude(self, project, prompt, *args, env=None):
        return subprocess.Popen(self.claude_argv("-p", prompt, *args), cwd=self.project(project), env=env or self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def run_claude(self, project, prompt, *args, timeout=120, env=None):
        """A one-shot session; returns its exit status, when it exited, and its output."""
        process = self.start_claude(project, prompt, *args, env=env)
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            output, _ = process.communicate()
        return process.returncode, time.time(), output

    def terminal(self, project, subscriber=False):
        return Terminal(self.claude_argv(), self.env(subscriber), self.project(project))

    def replies(self):
        return read_jsonl(self.replies_log)

    def events(self):
        return read_jsonl(self.events_log)

    def status_lines(self):
        return read_jsonl(self.status_log)

    def unknown_requests(self):
        return read_jsonl(self.requests_log)

    def query(self, sql, params=(), db=None):
        try:
            with sqlite3.connect("file:%s?mode=ro" % (db or self.db), uri=True, timeout=2) as connection:
                connection.row_factory = sqlite3.Row
                return [dict(row) for row in connection.execute(sql, params)]
        except sqlite3.Error:
            return []

    def import_copy(self):
        """What `tallyglass import` stores from a copy of today's transcripts,
        in a home of its own so that the live database stays as capture left it."""
        home = tempfile.mkdtemp(prefix="import.", dir=self.work)
        shutil.copytree(self.projects, os.path.join(home, ".claude", "projects"))
        env = dict(self.env(), HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        subprocess.run([self.tallyglass, "import"], env=env, capture_output=True, timeout=120)
        rows = self.query("SELECT * FROM messages", db=os.path.join(home, ".config", "tallyglass", "app.db"))
        return {row["messageId"]: row for row in rows}

    def on_disk(self, needle):
        """Whether any transcript under ~/.claude/projects holds the text."""
        for folder, _, files in os.walk(self.projects):
            for name in files:
                if name.endswith(".jsonl"):
                    with open(os.path.join(folder, name), errors="replace") as text:
                        if needle in text.read():
                            return True
        return False

    def close(self, keep):
        for child in self.children + ([self.server] if self.server else []):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


class Watcher(threading.Thread):
    """Notes when each message first shows in app.db, polling every 20 ms, so
    that the time from a session's end to its reply being stored is known
    without one test waiting on another."""

    def __init__(self, sandbox):
        super().__init__(daemon=True)
        self.sandbox, self.seen, self.running = sandbox, {}, True
        self.lock = threading.Lock()

    def run(self):
        while self.running:
            now = time.time()
            for row in self.sandbox.query("SELECT messageId FROM messages"):
                with self.lock:
                    self.seen.setdefault(row["messageId"], now)
            time.sleep(0.02)

    def first_seen(self, message_id):
        with self.lock:
            return self.seen.get(message_id)

    def wait_for(self, message_ids, deadline):
        while time.time() < deadline:
            if all(self.first_seen(i) for i in message_ids):
                return True
            time.sleep(0.05)
        return all(self.first_seen(i) for i in message_ids)

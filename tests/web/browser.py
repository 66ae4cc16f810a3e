# Debian's Chromium, headless, driven through the DevTools protocol on a pipe
# (--remote-debugging-pipe: JSON messages ended by a NUL byte on file descriptors 3 and 4), so
# that the tests need nothing beyond Python and the browser.
import base64
import json
import os
import subprocess
import time

CHROMIUM = "/usr/bin/chromium"


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, profile, downloads, extra_flags=()):
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        # The browser finds the pipe on descriptors 3 (its input) and 4 (its output).
        keep_in = os.dup(to_browser_read)
        keep_out = os.dup(from_browser_write)

        def place_pipes():
            os.dup2(keep_in, 3)
            os.dup2(keep_out, 4)

        flags = [
            "--headless=new", "--no-sandbox", "--remote-debugging-pipe",
            "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "--mute-audio", "--autoplay-policy=no-user-gesture-required",
            "--window-size=1400,1100",
        ]
        self.process = subprocess.Popen(
            [CHROMIUM, *flags, *extra_flags, "about:blank"], preexec_fn=place_pipes,
            close_fds=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        for fd in (to_browser_read, from_browser_write, keep_in, keep_out):
            os.close(fd)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        self.console = []
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]
        self.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
        for domain in ("Page", "Runtime"):
            self.page_call(domain + ".enable")

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)

    def _send(self, message):
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")

    def _receive(self):
        while b"\0" not in self._buffer:
            data = os.read(self._from_browser, 1 << 16)
            if not data:
                raise BrowserError("the browser closed its pipe")
            self._buffer += data
        message, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(message)

    def call(self, method, session=None, **params):
        self._next_id += 1
        ident = self._next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._send(message)
        while True:
            reply = self._receive()
            if reply.get("id") == ident:
                if "error" in reply:
                    raise BrowserError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self._note_event(reply)

    def _note_event(self, event):
        if event.get("method") == "Runtime.consoleAPICalled":
            self.console.append(" ".join(str(a.get("value", a.get("description", "")))
                                         for a in event["params"]["args"]))
        elif event.get("method") == "Runtime.exceptionThrown":
            self.console.append("exception: " + json.dumps(event["params"]["exceptionDetails"]))

    def page_call(self, method, **params):
        return self.call(method, session=self.session, **params)

    def open(self, address, timeout=120):
        """Navigates and waits until the new document has loaded."""
        self.page_call("Page.navigate", url=address)
        self.wait_for("document.URL === %s && document.readyState === 'complete'"
                      % json.dumps(address), timeout, "the page " + address)

    def evaluate(self, expression):
        reply = self.page_call("Runtime.evaluate", expression=expression, returnByValue=True,
                               awaitPromise=True)
        if "exceptionDetails" in reply:
            raise BrowserError(expression + ": " + json.dumps(reply["exceptionDetails"]))
        return reply["result"].get("value")

    def wait_for(self, expression, timeout=120, what=None):
        """Polls until `expression` is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(expression)
            except BrowserError:  # between two documents
                value = None
            if value:
                return value
            time.sleep(0.1)
        raise BrowserError("waited %d s for %s; console: %s" % (timeout, what or expression,
                                                                 self.console[-20:]))

    def press(self, key, code, text="", key_code=0):
        """One key pressed and released on the page, as the keyboard would give it."""
        down = {"type": "keyDown", "key": key, "code": code, "windowsVirtualKeyCode": key_code}
        if text:
            down["text"] = text
        self.page_call("Input.dispatchKeyEvent", **down)
        self.page_call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                       windowsVirtualKeyCode=key_code)

    def canvas_png(self):
        """The canvas's backing pixels as PNG bytes."""
        address = self.evaluate("document.getElementById('screen').toDataURL('image/png')")
        return base64.b64decode(address.split(",", 1)[1])

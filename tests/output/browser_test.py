#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Opens a gallery page in headless Chromium and checks what a reader of it would see.

Chromium is driven over its DevTools protocol on a pipe (--remote-debugging-pipe: JSON messages
separated by NUL bytes, commands on the browser's fd 3, replies and events on its fd 4), with a
fresh profile and no network. Only Python's standard library is used.

Checks:
  - the page loads from the file alone: no script, nothing fetched but files beside it;
  - every entry's picture decodes at the entry's size (naturalWidth x naturalHeight), composites
    decode, every picture links to its own file and is drawn pixelated;
  - every caption is on the page and laid out with a size; failed entries show their error;
  - with --expect: the entries are exactly those listed (index, caption, size, failed,
    composite, stand-in mark);
  - with --candidates (a survey's positions file): every entry that it leaves unresolved with
    candidates, or that was chosen by eye, shows them as pictures numbered 1, 2, ... side by side,
    each with the --choose words that pick it, the chosen one marked;
  - Japanese text is drawn with a font that has Japanese glyphs.
Then saves a screenshot of the whole page and one of the first screen.
"""

import argparse
import base64
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path


class ProtocolError(Exception):
    pass


class Browser:
    """One headless Chromium with its own profile, spoken to over the debugging pipe."""

    def __init__(self, binary, log_path, width, height):
        self.profile = tempfile.mkdtemp(prefix="mirotel-chromium-")
        command_read, command_write = os.pipe()
        reply_read, reply_write = os.pipe()
        # The child's ends go to fds 3 and 4; lift them out of the way first so that the
        # dup2 calls below never overwrite one another.
        child_in = fcntl.fcntl(command_read, fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(reply_write, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(command_read)
        os.close(reply_write)

        def place_pipe():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        args = [
            binary,
            "--headless",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--disable-default-apps",
            "--disable-breakpad",
            "--disable-crash-reporter",
            "--mute-audio",
            "--hide-scrollbars",
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--proxy-server=127.0.0.1:9",
            "--user-data-dir=" + self.profile,
            "--window-size=%d,%d" % (width, height),
            "--remote-debugging-pipe",
        ]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.log = open(log_path, "wb")
        try:
            self.process = subprocess.Popen(
                args,
                stdin=subprocess.DEVNULL,
                stdout=self.log,
                stderr=subprocess.STDOUT,
                preexec_fn=place_pipe,
                close_fds=False,
                start_new_session=True,
                # Whatever Chromium keeps beside its profile (crash database, caches) goes into
                # the fresh profile too, not into the user's home.
                env=dict(os.environ, XDG_CONFIG_HOME=self.profile, XDG_CACHE_HOME=self.profile),
            )
        except OSError:
            for fd in (child_in, child_out, command_write, reply_read):
                os.close(fd)
            self.log.close()
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        os.close(child_in)
        os.close(child_out)
        self.to_browser = command_write
        self.from_browser = reply_read
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            if self.process.poll() is None:
                try:
                    self.send("Browser.close")
                except (OSError, ProtocolError):
                    pass
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
        finally:
            # Chromium's helpers share its process group; end whatever of it is left.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            self.process.wait()
            for fd in (self.to_browser, self.from_browser):
                try:
                    os.close(fd)
                except OSError:
                    pass
            self.log.close()
            # Chromium's crash handler leaves on its own, a moment after the browser.
            for _ in range(50):
                shutil.rmtree(self.profile, ignore_errors=True)
                if not os.path.exists(self.profile):
                    break
                time.sleep(0.1)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            written = os.write(self.to_browser, data)
            data = data[written:]
        return self.next_id

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ProtocolError("no answer from the browser in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise ProtocolError("the browser closed the pipe (exit status %s)" % self.process.poll())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=60):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise ProtocolError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_event(self, method, session, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["method"] == method and event.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self.receive(deadline))


# Gathers, for every entry on the page, what the reader sees; waits until every picture has
# decoded or failed to.
COLLECT = r"""
(async () => {
  const images = [...document.images];
  await Promise.all(images.map(img => img.decode().catch(() => null)));
  const box = el => { const r = el.getBoundingClientRect(); return [r.width, r.height]; };
  const shown = el => el && el.getClientRects().length > 0 && box(el)[0] > 0 && box(el)[1] > 0 &&
      getComputedStyle(el).visibility !== 'hidden';
  const items = [...document.querySelectorAll('figure.item')].map(fig => {
    const caption = fig.querySelector('.caption');
    const error = fig.querySelector('.error');
    const section = fig.closest('section');
    return {
      index: Number(fig.dataset.index),
      width: Number(fig.dataset.width),
      height: Number(fig.dataset.height),
      failed: fig.classList.contains('failed'),
      standin: [...fig.querySelectorAll('.mark')].some(m => m.textContent.includes('stand-in') && shown(m)),
      caption: caption ? caption.textContent : null,
      captionShown: shown(caption),
      error: error ? error.textContent : null,
      errorShown: shown(error),
      heading: section && section.querySelector('h2') ? section.querySelector('h2').textContent : null,
      images: [...fig.querySelectorAll('img')].map(img => ({
        src: img.currentSrc || img.src,
        link: img.closest('a') ? img.closest('a').href : null,
        complete: img.complete,
        naturalWidth: img.naturalWidth,
        naturalHeight: img.naturalHeight,
        shown: shown(img),
        rendering: getComputedStyle(img).imageRendering,
      })),
      candidates: [...fig.querySelectorAll('.candidate')].map(c => {
        const number = c.querySelector('.number');
        const choose = c.querySelector('.choose');
        const img = c.querySelector('img');
        return {
          number: c.dataset.candidate,
          label: number ? number.textContent : null,
          labelShown: shown(number),
          choose: choose ? choose.textContent : null,
          chooseShown: shown(choose),
          chosen: c.classList.contains('chosen'),
          top: c.getBoundingClientRect().top,
          picture: img ? {complete: img.complete, width: img.naturalWidth, height: img.naturalHeight} : null,
        };
      }),
    };
  });
  return JSON.stringify({
    title: document.title,
    scripts: document.scripts.length,
    headings: document.querySelectorAll('h2').length,
    images: images.length,
    items: items,
  });
})()
"""


# Marks the first heading or caption holding kana or kanji and returns its text.
MARK_JAPANESE = r"""
(() => {
  const el = [...document.querySelectorAll('h1, h2, .caption')]
      .find(e => /[\u3040-\u30ff\u4e00-\u9fff\uff61-\uff9f]/.test(e.textContent));
  if (!el) return null;
  el.setAttribute('data-font-check', '');
  return el.textContent;
})()
"""


def japanese_families():
    """Font families that fontconfig says cover Japanese."""
    try:
        out = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    families = set()
    for line in out.splitlines():
        for name in line.split(","):
            if name.strip():
                families.add(name.strip())
    return families


def check_candidates(items, positions, page_width):
    """Faults in how the page shows the candidates of the entries a positions file leaves to the eye."""
    faults = []
    by_index = {item["index"]: item for item in items}
    for record in positions["entries"]:
        chosen_by_eye = record["status"] == "measured" and record.get("method") == "chosen by eye"
        if not record.get("candidates") or not (record["status"] == "unresolved" or chosen_by_eye):
            continue
        name = "entry %d" % record["index"]
        item = by_index.get(record["index"])
        if item is None:
            faults.append("%s: not on the page" % name)
            continue
        shown = item["candidates"]
        numbers = [c["number"] for c in shown]
        want = [str(k) for k in range(1, len(record["candidates"]) + 1)]
        if numbers != want:
            faults.append("%s: candidates numbered %s, expected %s" % (name, numbers, want))
            continue
        for c in shown:
            what = "%s candidate %s" % (name, c["number"])
            if not c["labelShown"] or not (c["label"] or "").startswith(c["number"]):
                faults.append("%s: its number is not shown" % what)
            if not c["chooseShown"] or c["choose"] != "--choose %d=%s" % (record["index"], c["number"]):
                faults.append("%s: shows %r, not the --choose words that pick it" % (what, c["choose"]))
            p = c["picture"]
            if p and (not p["complete"] or (p["width"], p["height"]) != (item["width"], item["height"])):
                faults.append("%s: its picture does not decode at %dx%d" % (what, item["width"], item["height"]))
        marked = [c["number"] for c in shown if c["chosen"]]
        if chosen_by_eye != (len(marked) == 1):
            faults.append("%s: %s marked chosen" % (name, marked or "none"))
        if len(shown) >= 2 and 2 * item["width"] + 100 < page_width and shown[0]["top"] != shown[1]["top"]:
            faults.append("%s: candidates 1 and 2 are not side by side" % name)
    return faults


def check(page, expected, count):
    """Returns the list of faults found in the collected page facts."""
    faults = []
    items = page["items"]
    if page["scripts"]:
        faults.append("the page has %d script elements" % page["scripts"])
    if count is not None and len(items) != count:
        faults.append("%d entries on the page, expected %d" % (len(items), count))
    indices = [item["index"] for item in items]
    if indices != sorted(set(indices)):
        faults.append("entry indices are not increasing and unique")
    for item in items:
        name = "entry %s (%r)" % (item["index"], item["caption"])
        if not item["caption"] or not item["captionShown"]:
            faults.append("%s: caption not shown" % name)
        if not item["heading"]:
            faults.append("%s: not under a folder heading" % name)
        if item["failed"]:
            if not item["error"] or not item["errorShown"]:
                faults.append("%s: failed without a visible error" % name)
        elif not item["images"]:
            faults.append("%s: no picture" % name)
        for n, img in enumerate(item["images"]):
            what = "%s picture %d (%s)" % (name, n + 1, img["src"])
            if not img["complete"] or img["naturalWidth"] == 0 or img["naturalHeight"] == 0:
                faults.append("%s: does not decode" % what)
            elif n == 0 and (img["naturalWidth"], img["naturalHeight"]) != (item["width"], item["height"]):
                faults.append("%s: decodes as %dx%d, the entry is %dx%d" % (
                    what, img["naturalWidth"], img["naturalHeight"], item["width"], item["height"]))
            if img["link"] != img["src"]:
                faults.append("%s: links to %s" % (what, img["link"]))
            if not img["shown"]:
                faults.append("%s: not laid out" % what)
            if img["rendering"] != "pixelated":
                faults.append("%s: drawn with image-rendering %s" % (what, img["rendering"]))
    if expected is not None:
        if len(items) != len(expected):
            faults.append("%d entries on the page, %d expected" % (len(items), len(expected)))
        for item, want in zip(items, expected):
            name = "entry %s" % want["index"]
            got = {"index": item["index"], "caption": item["caption"], "width": item["width"],
                   "height": item["height"], "failed": item["failed"]}
            for key in got:
                if key in want and got[key] != want[key]:
                    faults.append("%s: %s is %r, expected %r" % (name, key, got[key], want[key]))
            if "composite" in want and (len(item["images"]) == 2) != want["composite"]:
                faults.append("%s: %d pictures shown, composite expected: %s" % (
                    name, len(item["images"]), want["composite"]))
            if "measured" in want and item["standin"] == want["measured"]:
                faults.append("%s: stand-in mark %s" % (name, "shown" if item["standin"] else "missing"))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True, type=Path, help="the gallery's index.html")
    parser.add_argument("--screenshot", required=True, type=Path, help="PNG of the whole page to write")
    parser.add_argument("--count", type=int, help="number of entries the page must show")
    parser.add_argument("--expect", type=Path, help="JSON list of the entries the page must show")
    parser.add_argument("--candidates", type=Path, help="the survey's positions file whose candidates the page shows")
    parser.add_argument("--chromium", default=os.environ.get("CHROMIUM", "/usr/bin/chromium"))
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=900)
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()

    page_path = options.page.resolve()
    if not page_path.is_file():
        print("browser_test: no page at %s" % page_path, file=sys.stderr)
        return 1
    expected = json.loads(options.expect.read_text(encoding="utf-8")) if options.expect else None
    url = page_path.as_uri()
    base = page_path.parent.as_uri() + "/"
    options.screenshot.parent.mkdir(parents=True, exist_ok=True)
    log_path = options.screenshot.with_suffix(".chromium.log")

    try:
        browser = Browser(options.chromium, log_path, options.width, options.height)
    except OSError as e:
        print("browser_test: cannot start %s: %s" % (options.chromium, e), file=sys.stderr)
        return 1
    faults = []
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for method in ("Page.enable", "Network.enable", "DOM.enable", "CSS.enable"):
            browser.call(method, session=session)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": options.width, "height": options.height, "deviceScaleFactor": 1, "mobile": False},
                     session=session)
        navigated = browser.call("Page.navigate", {"url": url}, session=session)
        if navigated.get("errorText"):
            raise ProtocolError("cannot open %s: %s" % (url, navigated["errorText"]))
        browser.wait_event("Page.loadEventFired", session, timeout=options.timeout)
        result = browser.call("Runtime.evaluate", {"expression": COLLECT, "awaitPromise": True,
                                                   "returnByValue": True}, session=session,
                              timeout=options.timeout)
        if "exceptionDetails" in result:
            raise ProtocolError("collecting the page failed: %s" % result["exceptionDetails"])
        page = json.loads(result["result"]["value"])
        faults += check(page, expected, options.count)
        if options.candidates:
            positions = json.loads(options.candidates.read_text(encoding="utf-8"))
            faults += check_candidates(page["items"], positions, options.width)

        # Everything the page asked for is a file beside it.
        for event in browser.events:
            if event.get("sessionId") != session:
                continue
            if event["method"] == "Network.requestWillBeSent":
                requested = event["params"]["request"]["url"]
                if requested != url and not requested.startswith(base) and not requested.startswith("data:"):
                    faults.append("the page fetched %s" % requested)
            elif event["method"] == "Network.loadingFailed":
                faults.append("a load failed: %s" % event["params"].get("errorText"))

        # Japanese captions are drawn with a font that has their glyphs, not as empty boxes.
        families = japanese_families()
        marked = browser.call("Runtime.evaluate", {"expression": MARK_JAPANESE, "returnByValue": True},
                              session=session)["result"].get("value")
        if marked:
            document = browser.call("DOM.getDocument", {"depth": 0}, session=session)["root"]["nodeId"]
            node = browser.call("DOM.querySelector", {"nodeId": document, "selector": "[data-font-check]"},
                                session=session)["nodeId"]
            used = browser.call("CSS.getPlatformFontsForNode", {"nodeId": node}, session=session)["fonts"]
            used_names = {font["familyName"] for font in used} | {font["postScriptName"] for font in used}
            if families is not None and not families & used_names:
                faults.append("%r is drawn with %s, none of which covers Japanese (fonts for Japanese: %s)"
                              % (marked, ", ".join(sorted(used_names)) or "no font",
                                 ", ".join(sorted(families)) or "none installed"))

        # The first screen, then the whole page.
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)
        top_path = options.screenshot.with_name(options.screenshot.stem + "-top.png")
        top_path.write_bytes(base64.b64decode(shot["data"]))
        metrics = browser.call("Page.getLayoutMetrics", session=session)
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        shot = browser.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}},
            session=session, timeout=options.timeout)
        options.screenshot.write_bytes(base64.b64decode(shot["data"]))
    except ProtocolError as e:
        faults.append(str(e))
        page = None
    finally:
        browser.close()

    if faults:
        for fault in faults[:50]:
            print("browser_test: " + fault, file=sys.stderr)
        if len(faults) > 50:
            print("browser_test: ... and %d more" % (len(faults) - 50), file=sys.stderr)
        print("browser_test: Chromium's log: %s" % log_path, file=sys.stderr)
        return 1
    items = page["items"]
    pictures = sum(len(item["images"]) for item in items)
    print("browser_test: %d entries with their captions shown, %d pictures decoded (each stored one at its "
          "entry's size), %d failed entries showing their error; screenshots %s and %s" % (
              len(items), pictures, sum(item["failed"] for item in items), options.screenshot, top_path))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The page of bandsway-plot in a real browser: headless Chromium, driven by
Selenium. A table of checks, each a name and a function that raises
AssertionError with what it found.

usage: page_test.py check DIR NEAR SHOT   the checks, on DIR/lib.db and the
                                          pages DIR/page.html (beside the
                                          files) and DIR/out/page.html
       page_test.py time PAGE QUERY       prints when PAGE is ready and how
                                          long a search for QUERY takes
       page_test.py shot PAGE PNG         a picture of PAGE, a row opened

Every wait has a deadline, so that a page that never gets ready fails
rather than hangs; no check depends on how long anything takes.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
# Without the background flags Chromium keeps trying to reach servers,
# which a closed network refuses, many at a time.
FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
         '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync']
# What a name's script would call, had it run: the page must never set it.
TRAP = 'window.alert = () => { window.bandswayRan = true; };'


def missing():
    """What this machine lacks for the checks, or None."""
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            return tool
    try:
        import selenium  # noqa: F401 pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        return 'the Python module selenium'
    return None


class Browser:
    """Headless Chromium with a new, empty profile of its own."""

    def __init__(self, width=1400, height=900):
        # pylint: disable=import-outside-toplevel
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix='bandsway-page-')
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in FLAGS + ['--user-data-dir=' + self.profile,
                             f'--window-size={width},{height}']:
            options.add_argument(flag)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER),
                                       options=options)
        self.driver.set_page_load_timeout(120)
        self.driver.set_script_timeout(60)
        self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                    {'source': TRAP})

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, script, what, seconds=60):
        """The first true value of script, polled until a deadline."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.js(script)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f'{what}: not within {seconds} s')

    def load(self, page):
        self.driver.get('file://' + urllib.parse.quote(os.path.abspath(page)))
        return self.wait('return document.body.dataset.ready', 'the page is not ready')

    def heat_height(self):
        return self.js("return document.getElementById('heat').height")

    def point(self, y, click=False):
        """Moves the pointer to pixel row y of the heatmap (and clicks)."""
        from selenium.webdriver.common.action_chains import ActionChains  # pylint: disable=import-outside-toplevel
        heat = self.driver.find_element('id', 'heat')
        rect = heat.rect
        chain = ActionChains(self.driver).move_to_element_with_offset(
            heat, -rect['width'] / 2 + 40, -rect['height'] / 2 + y + 0.5)
        (chain.click() if click else chain).perform()

    def search(self, text):
        """Types text into the search box, or empties it ("")."""
        from selenium.webdriver.common.keys import Keys  # pylint: disable=import-outside-toplevel
        box = self.driver.find_element('id', 'search')
        box.send_keys(Keys.CONTROL, 'a')
        box.send_keys(text if text else Keys.DELETE)

    def text(self, selector):
        return self.js('const e = document.querySelector(arguments[0]);'
                       'return e === null ? null : e.textContent', selector)

    def hovered_names(self):
        """The paths that the tip shows, pointing every few pixel rows (a
        row is at least 16 high when all fit)."""
        names = set()
        for y in range(0, self.heat_height(), 5):
            self.point(y)
            if not self.js("return document.getElementById('tip').hidden"):
                names.add(self.text('#tip .path'))
        return names

    def errors(self):
        return [e for e in self.driver.get_log('browser') if e['level'] == 'SEVERE']


def unescape(path):
    """A table's path as raw bytes: \\t, \\n and \\\\ undone."""
    out = bytearray()
    raw = os.fsencode(path)
    i = 0
    while i < len(raw):
        pair = raw[i:i + 2]
        if pair in (b'\\t', b'\\n', b'\\\\'):
            out += {b'\\t': b'\t', b'\\n': b'\n', b'\\\\': b'\\'}[pair]
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def table_paths(store):
    """The paths of the store's curves, escaped as the table escapes them."""
    db = sqlite3.connect(f'file:{store}?mode=ro', uri=True)
    db.text_factory = lambda b: b.decode('utf-8', 'surrogateescape')
    return [row[0] for row in db.execute('SELECT path FROM curves ORDER BY path')]


def unquote(field):
    """A table's first field as its escaped path: a quoted field unquoted."""
    if len(field) > 1 and field[0] == field[-1] == '"':
        return field[1:-1].replace('""', '"')
    return field


def opens_file(src, path, folder):
    """Whether the URL src names the file at path (relative to folder)."""
    url = urllib.parse.urlparse(src)
    if url.scheme != 'file':
        return False
    target = urllib.parse.unquote_to_bytes(url.path)
    return os.path.samefile(target, os.path.join(os.fsencode(folder), unescape(path)))


def near_answers(near, table, path):
    """bandsway-near's 10 nearest to path: (distance, path) each."""
    out = subprocess.run([near, '-k', '10', table, unescape(path)], check=True,
                         capture_output=True).stdout.decode('utf-8', 'surrogateescape')
    return [(float(f[2]), unquote(f[3])) for f in
            (line.split('\t') for line in out.splitlines()[1:])]


def page_answers(b):
    return [(float(b.text(f'#near li:nth-child({i}) .dist')),
             b.text(f'#near li:nth-child({i}) .name'))
            for i in range(1, b.js("return document.getElementById('near').children.length") + 1)]


def same_answers(got, want):
    """The same distances, to bandsway-near's 4 decimals, and paths, in the
    same order: the page's integer products are bandsway-near's, so that
    even rows exactly as near come in its order (the table's)."""
    return len(got) == len(want) and all(
        abs(g[0] - w[0]) < 5e-5 and g[1] == w[1] for g, w in zip(got, want))


def checks(b, folder, near, shot):
    """The table of checks on the page of DIR/lib.db."""
    table = os.path.join(folder, 'lib.db')
    paths = table_paths(table)

    def loads():
        b.load(os.path.join(folder, 'page.html'))
        count = b.text('#count')
        assert count == f'{len(paths)} files', count

    def hover_names_each_row():
        names = b.hovered_names()
        assert names == set(paths), f'shown {sorted(names)}, table {sorted(paths)}'

    def search_keeps_rows():
        b.search('ONERROR')
        want = {p for p in paths if 'onerror' in p.lower()}
        count = b.text('#count')
        kept = b.hovered_names()
        b.search('')
        assert count == f'{len(want)} of {len(paths)} files found', count
        assert kept == want, f'kept {sorted(kept)}, want {sorted(want)}'

    def search_marks_rows():
        b.driver.find_element('id', 'keep').click()
        b.search('tone')
        count = b.text('#count')
        shown = b.hovered_names()
        b.search('')
        b.driver.find_element('id', 'keep').click()
        want = sum('tone' in p for p in paths)
        assert count == f'{want} of {len(paths)} files found', count
        assert shown == set(paths), f'marking hid rows: {sorted(shown)}'

    def nearest_as_bandsway_near():
        for y in (1, b.heat_height() // 2, b.heat_height() - 2):
            b.point(y, click=True)
            path = b.text('#file')
            got = page_answers(b)
            want = near_answers(near, table, path)
            assert same_answers(got, want), f'{path}: page {got}, bandsway-near {want}'

    def neighbours_open_and_play_in_turn():
        b.point(1, click=True)
        first = b.text('#near li:nth-child(1) .name')
        b.js("document.querySelector('#near li:nth-child(1) .play').click()")
        playing = b.js("return document.getElementById('player').src")
        b.js("document.getElementById('player').dispatchEvent(new Event('ended'))")
        second = b.js("return document.querySelector('#near li.playing .name').textContent")
        assert second == b.text('#near li:nth-child(2) .name'), f'after the first ended: {second}'
        assert opens_file(playing, first, folder), f'{first} plays from {playing}'
        b.js("document.querySelector('#near li:nth-child(1) .name').click()")
        assert b.text('#file') == first, f'clicked {first}, opened {b.text("#file")}'
        b.js("document.getElementById('player').pause()")

    def audio_opens_each_file():
        seen = {}
        for y in range(0, b.heat_height(), 5):
            b.point(y, click=True)
            path = b.text('#file')
            if path not in seen:
                seen[path] = b.js("return document.getElementById('player').getAttribute('src')")
        assert set(seen) == set(paths), f'opened {sorted(seen)}'
        for path, src in seen.items():
            assert not src.startswith('file:'), f'{path}: {src} is not relative to the page'
            resolved = urllib.parse.urljoin('file://' + urllib.parse.quote(folder) + '/', src)
            assert opens_file(resolved, path, folder), f'{path}: {src} opens another file'

    def wav_gets_ready():
        wav = next(p for p in paths if p.endswith('.wav'))
        b.search(os.path.basename(wav))
        b.point(1, click=True)
        b.search('')
        assert b.text('#file') == wav, b.text('#file')
        b.wait("const p = document.getElementById('player');"
               "return p.error === null && p.readyState >= 1", f'{wav} never ready', 30)

    def screenshot():
        b.point(b.heat_height() // 3, click=True)
        b.point(b.heat_height() // 2)
        b.driver.save_screenshot(shot)

    def page_outside_uses_file_urls():
        b.load(os.path.join(folder, 'out', 'page.html'))
        b.point(1, click=True)
        path = b.text('#file')
        src = b.js("return document.getElementById('player').getAttribute('src')")
        assert src.startswith('file:///') and opens_file(src, path, folder), f'{path}: {src}'
        wav = next(p for p in paths if p.endswith('.wav'))
        b.search(os.path.basename(wav))
        b.point(1, click=True)
        b.wait("const p = document.getElementById('player');"
               "return p.error === null && p.readyState >= 1", f'{wav} by file: never ready', 30)

    def no_name_ran_a_script():
        assert b.js('return window.bandswayRan === undefined'), 'a name ran a script'
        errors = b.errors()
        assert not errors, f'the browser logged errors: {errors}'

    return [('the page loads', loads),
            ('hover names each row, as text', hover_names_each_row),
            ('the search keeps the rows found', search_keeps_rows),
            ('the search marks the rows found', search_marks_rows),
            ('the nearest are bandsway-near\'s', nearest_as_bandsway_near),
            ('the nearest open and play in turn', neighbours_open_and_play_in_turn),
            ('the audio opens each file, by a relative path', audio_opens_each_file),
            ('a WAV gets ready', wav_gets_ready),
            ('a screenshot', screenshot),
            ('no name ran a script, no error logged', no_name_ran_a_script),
            ('a page elsewhere plays by file: URLs', page_outside_uses_file_urls),
            ('still no script ran, no error logged', no_name_ran_a_script)]


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ('check', 'time', 'shot'):
        sys.exit(__doc__)
    lacking = missing()
    if lacking:
        print(f'page: {lacking} is missing: the browser checks are skipped')
        return 0
    b = Browser()
    try:
        if sys.argv[1] == 'time':
            ready = b.load(sys.argv[2])
            took = b.js("const s = document.getElementById('search');"
                        "const t = performance.now(); s.value = arguments[0];"
                        "s.dispatchEvent(new Event('input'));"
                        "return performance.now() - t", sys.argv[3])
            print(f'{int(ready) / 1000:.2f} {took / 1000:.3f}')
            return 0
        if sys.argv[1] == 'shot':
            b.load(sys.argv[2])
            b.point(b.heat_height() // 3, click=True)
            b.point(b.heat_height() // 2)
            b.driver.save_screenshot(sys.argv[3])
            return 0
        failed = 0
        table = checks(b, *sys.argv[2:5])
        for name, check in table:
            try:
                check()
            except Exception as e:  # pylint: disable=broad-except
                failed += 1
                print(f'FAIL: page: {name}: {type(e).__name__}: {e}', file=sys.stderr)
        print(f'page: {len(table) - failed} passed, {failed} failed')
        return 1 if failed else 0
    finally:
        b.close()


if __name__ == '__main__':
    sys.exit(main())

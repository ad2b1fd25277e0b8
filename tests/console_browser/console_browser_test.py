#!/usr/bin/env python3
"""The operator console in a real headless Chromium.

Starts orvane-server with its console on a free loopback port, makes an admin
and a viewer with orvane-cli (passwords on standard input), then in the
browser: a wrong password is refused with the throttle's message, the viewer
signs in, the Status page shows the service's figures and its script updates
them in place while requests arrive (no reload), the room server's player
count rises while two rellix-cli players are connected, nothing breaks the
page's Content-Security-Policy, and signing out ends the session. Then the
admin finds a player made with orvane-cli by part of the name and locks them
(their next login is refused, and their open session too), finds the
document the player stored through the client with a query, edits it as
JSON (a bad text first), sees a hostile document shown as text; opens a
game's top scores and removes one, fixes a player's ledger with a reason and
sees the audit lines, and reads a device token's fingerprint and outbox on
the Push page. A screenshot of every page is left in the work folder.

  console_browser_test.py ORVANE_SERVER ORVANE_CLI RELLIX_SERVER RELLIX_CLI WORK_DIR
"""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                            WebDriverException)
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("SKIP: python3-selenium is not installed (scripts/deps.sh installs it)")
    sys.exit(77)

SERVER, CLI, ROOM_SERVER, ROOM_CLI, WORK = sys.argv[1:6]
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not (os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
    print("SKIP: chromium or chromium-driver is not installed (scripts/deps.sh installs them)")
    sys.exit(77)

failures = []


def check(what, holds):
    print(("ok: " if holds else "FAILED: ") + what)
    if not holds:
        failures.append(what)


def wait_for_file(path, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read()
        time.sleep(0.05)
    raise SystemExit("FAILED: " + path + " did not appear")


def add_operator(name, password, role):
    done = subprocess.run([CLI, "--db", db, "operator", "add", name, role],
                          input=password + "\n", capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("FAILED: operator add " + name + ": " + done.stderr)
    check("operator add prints no password", password not in done.stdout + done.stderr)


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
db = os.path.join(WORK, "cloud.db")
admin_password = "admin-" + os.urandom(6).hex()
viewer_password = "viewer-" + os.urandom(6).hex()
add_operator("ann", admin_password, "admin")
add_operator("vic", viewer_password, "viewer")

admin_key_file = os.path.join(WORK, "admin.key")
with open(admin_key_file, "w") as f:
    f.write("admin-key-" + os.urandom(8).hex() + "\n")
os.chmod(admin_key_file, 0o600)

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


processes = []
# The room cluster's directory, when a redis-server is here: a room server that joins it later
# appears on the open Status page.
REDIS = shutil.which("redis-server")
redis_port = free_port() if REDIS else 0
if REDIS:
    processes.append(subprocess.Popen(
        [REDIS, "--port", str(redis_port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"],
        stdout=open(os.path.join(WORK, "redis.log"), "w"), stderr=subprocess.STDOUT))
room = subprocess.Popen([ROOM_SERVER, "--port", "0", "--lookup-port", "0", "--port-file",
                         os.path.join(WORK, "room.ports"), "--metrics-port", "0",
                         "--log-level", "warn"],
                        stdout=open(os.path.join(WORK, "room.log"), "w"), stderr=subprocess.STDOUT)
processes.append(room)
ports = dict(line.split("=") for line in wait_for_file(os.path.join(WORK, "room.ports")).split())
metrics_port = ports["metrics_port"].strip()

service = subprocess.Popen([SERVER, "--port", "0", "--port-file", os.path.join(WORK, "cloud.port"),
                            "--db", db, "--argon-memory-kib", "1024", "--quiet",
                            "--admin-key-file", admin_key_file,
                            "--console-port", "0", "--console-port-file",
                            os.path.join(WORK, "console.port"),
                            "--room-metrics", "127.0.0.1:" + metrics_port]
                           + (["--room-cluster", "redis://127.0.0.1:%d" % redis_port]
                              if REDIS else []),
                           stdout=open(os.path.join(WORK, "server.log"), "w"),
                           stderr=subprocess.STDOUT)
processes.append(service)
cloud_port = int(wait_for_file(os.path.join(WORK, "cloud.port")))
console = "http://127.0.0.1:%d" % int(wait_for_file(os.path.join(WORK, "console.port")))

profile = tempfile.mkdtemp(prefix="console-chromium-")
options = webdriver.ChromeOptions()
options.binary_location = CHROMIUM
for flag in ["--headless=new", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--window-size=1100,900"]:
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service(DRIVER), options=options)
# A page that is being replaced (after a click) may hand out elements that are gone: look again.
wait = WebDriverWait(driver, 30,
                     ignored_exceptions=[NoSuchElementException, StaleElementReferenceException])


def shot(name):
    path = os.path.join(WORK, name + ".png")
    driver.save_screenshot(path)
    print("screenshot: " + path)


def sign_in(name, password):
    driver.get(console + "/console/sign-in")
    driver.find_element(By.ID, "name").clear()
    driver.find_element(By.ID, "name").send_keys(name)
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.ID, "sign-in").click()


def figure(section, key):
    return driver.find_element(
        By.CSS_SELECTOR, 'section[data-index="%d"] tr[data-key="%s"] td.value' % (section, key)).text


def cli(*args):
    done = subprocess.run([CLI, "--cloud", "http://127.0.0.1:%d" % cloud_port,
                           "--admin-key-file", admin_key_file] + list(args),
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("FAILED: orvane-cli %s: %s" % (" ".join(args), done.stderr))


DEVICE_TOKEN = "device-token-" + os.urandom(8).hex()
PUSH_TEXT = "Match at 8 <script>alert(1)</script>\" onmouseover=\"alert(2)"


def make_economy():
    """A player with a game's scores, a reward's balance, a device with a channel and a message."""
    cli("user", "createUser", "pat", "pat-password", "pat@example.com")
    cli("game", "createGame", "Hockey", "table hockey")
    for user, value in (("pat", "40"), ("pat", "90"), ("quinn", "70"), ("rae", "10")):
        cli("score", "saveUserScore", "Hockey", user, value)
    cli("reward", "createReward", "coins", "won by playing")
    cli("reward", "earnRewards", "hockey", "pat", "coins", "10")
    cli("push", "storeDeviceToken", "pat", DEVICE_TOKEN, "ANDROID")
    cli("push", "createChannelForApp", "news", "what is new")
    cli("push", "registerAndSubscribe", "pat", "news", DEVICE_TOKEN, "ANDROID")
    cli("push", "sendPushMessageToUser", "pat", PUSH_TEXT)


def board_players():
    # Rows without cells are skipped: while the next page loads, the one on
    # screen may hold a table of another shape.
    players = []
    for row in driver.find_elements(By.CSS_SELECTOR, "#board tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        if len(cells) > 1:
            players.append(cells[1].text)
    return players


def admin_removes_a_score():
    driver.get(console + "/console/games")
    driver.find_element(By.LINK_TEXT, "Hockey").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "board")))
    check("the board's top scores come highest first (%s)" % board_players(),
          board_players() == ["pat", "quinn", "pat", "rae"])
    shot("games")
    driver.find_elements(By.CSS_SELECTOR, "#board a.remove")[0].click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "confirm-remove")))
    check("the removal asks first, naming the score",
          "pat's score of 90" in driver.find_element(By.CSS_SELECTOR, ".confirm").text)
    shot("games-confirm")
    driver.find_element(By.ID, "confirm-remove").click()
    wait.until(lambda d: board_players() == ["quinn", "pat", "rae"])
    check("the removed score is gone from the board", True)


def admin_fixes_a_ledger():
    driver.get(console + "/console/rewards?user=pat")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "ledger")))
    driver.find_element(By.ID, "game").send_keys("hockey")
    driver.find_element(By.ID, "points").send_keys("5")
    driver.find_element(By.ID, "reason").send_keys("lost in a crash")
    driver.find_element(By.ID, "adjust").click()
    wait.until(lambda d: "15" in d.find_element(By.ID, "ledger").text)
    check("the ledger shows the credited balance", True)
    check("the change is told as done, not as a refusal",
          driver.find_elements(By.CSS_SELECTOR, "p.message.done[role=status]") != [])
    shot("rewards")
    driver.get(console + "/console/audit")
    rows = driver.find_elements(By.CSS_SELECTOR, "table.audit tr")
    check("the audit shows the adjustment with its reason",
          any("credit points" in r.text and "lost in a crash" in r.text and "ann" in r.text
              for r in rows))
    check("the audit shows the score removed",
          any("remove score" in r.text and "90" in r.text for r in rows))
    shot("audit-economy")


def push_shows_fingerprint_and_outbox():
    driver.get(console + "/console/push?user=pat")
    fingerprint = hashlib.sha1(DEVICE_TOKEN.encode()).hexdigest()[:12]
    device = wait.until(expected_conditions.presence_of_element_located(
        (By.CSS_SELECTOR, "section.device")))
    check("the device is shown by its fingerprint",
          device.find_element(By.CSS_SELECTOR, "code.fingerprint").text == fingerprint)
    check("the token itself is nowhere on the page", DEVICE_TOKEN not in driver.page_source)
    check("the outbox shows the message's text as text",
          device.find_element(By.CSS_SELECTOR, "td.payload").text == PUSH_TEXT)
    check("no script of the text ran", driver.execute_script("return document.scripts.length") == 1)
    shot("push")
    driver.find_element(By.LINK_TEXT, "news").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "channel-devices")))
    check("the channel lists the device's fingerprint",
          fingerprint in driver.find_element(By.ID, "channel-devices").text)
    shot("push-channel")


def a_cluster_server_joins_the_open_page():
    if not REDIS:
        print("skip: no redis-server here (scripts/deps.sh installs it)")
        return
    clustered = subprocess.Popen(
        [ROOM_SERVER, "--port", "0", "--lookup-port", "0", "--threads", "1", "--log-level", "warn",
         "--cluster", "redis://127.0.0.1:%d" % redis_port, "--public-address", "127.0.0.1",
         "--cluster-ttl-ms", "1500", "--metrics-port", "0"],
        stdout=open(os.path.join(WORK, "clustered.log"), "w"), stderr=subprocess.STDOUT)
    processes.append(clustered)

    def clustered_players(d):
        for section in d.find_elements(By.CSS_SELECTOR, "section.source"):
            # "room server 123 (127.0.0.1:PORT)": a number of the directory, not an address
            if re.match(r"room server [0-9]{3} \(", section.get_attribute("data-name")):
                value = section.find_element(By.CSS_SELECTOR, 'tr[data-key="players"] td.value').text
                return value if value not in ("", "\u2013") else None
        return None
    try:
        shown = wait.until(clustered_players)
        check("a room server that joins the cluster shows on the open page with no players (%s)"
              % shown, shown == "0")
    except Exception:
        check("a room server that joins the cluster shows on the open page", False)
    directory = [s for s in driver.find_elements(By.CSS_SELECTOR, "section.source")
                 if s.get_attribute("data-name") == "room cluster directory"]
    check("the cluster's directory is up",
          bool(directory) and directory[0].find_element(By.CSS_SELECTOR, ".state").text == "up")
    shot("status-cluster")


# While a page is being replaced the driver may also fail a read outright ("Node with given
# id does not belong to the document"): the steps below wait through that too.
settled = WebDriverWait(driver, 30, ignored_exceptions=[WebDriverException])


def run_cli(*args, stdin=None):
    """orvane-cli as a player's client runs it (no admin key); its outcome."""
    return subprocess.run([CLI, "--cloud", "http://127.0.0.1:%d" % cloud_port] + list(args),
                          input=stdin, capture_output=True, text=True)


def audit_has(*parts):
    driver.get(console + "/console/audit")
    rows = driver.find_elements(By.CSS_SELECTOR, "table.audit tr")
    return any(all(part in r.text for part in parts) for r in rows)


def admin_locks_a_player():
    """The admin finds a player made with orvane-cli by part of the name and
    locks them: their next login is refused, and so is their open session."""
    name = "patricia-" + os.urandom(3).hex()
    made = run_cli("user", "createUser", name, "pat-password", name + "@example.com")
    check("a player is made with orvane-cli", made.returncode == 0)
    session_file = os.path.join(WORK, "pat.session")
    opened = run_cli("--save-session", session_file, "user", "authenticate", name, "-",
                 stdin="pat-password\n")
    check("the player logs in and keeps a session", opened.returncode == 0)
    with open(session_file) as f:
        session_id = f.read().strip()
    stored = run_cli("--session-id-file", session_file, "storage", "insertJSONDocument", "shop",
                 "items", '{"colour":"teal","size":7}')
    check("the player stores a document through the client", stored.returncode == 0)

    driver.get(console + "/console/players")
    driver.find_element(By.ID, "q").send_keys("TRICIA")
    driver.find_element(By.ID, "search").click()
    # The page before the search lists every player: wait for the answer's.
    settled.until(expected_conditions.url_contains("q=TRICIA"))
    link = settled.until(expected_conditions.presence_of_element_located((By.LINK_TEXT, name)))
    check("the admin finds the player by part of the name", True)
    shot("players")
    link.click()
    settled.until(lambda d: d.find_element(By.ID, "player-name").text == name)
    check("the player's page counts one open session",
          driver.find_element(By.ID, "session-count").text == "1 open session")
    check("no session id is on the page", session_id not in driver.page_source)
    shot("player")
    driver.find_element(By.ID, "lock").click()
    settled.until(lambda d: d.find_element(By.ID, "player-state").text == "locked")
    check("the player is shown locked, with no open session",
          driver.find_element(By.ID, "session-count").text == "0 open sessions")
    login = run_cli("user", "authenticate", name, "-", stdin="pat-password\n")
    check("the locked player's next login is refused (%s)" % login.stderr.strip(),
          login.returncode == 1 and "locked" in login.stderr)
    ended = run_cli("user", "logout", "-", stdin=session_id + "\n")
    check("the locked player's open session is refused too (%s)" % ended.stderr.strip(),
          ended.returncode == 1)
    check("the audit shows who locked whom", audit_has("ann", "lock player", name))


def admin_edits_a_document():
    """The admin finds the player's document with a query, edits it as JSON,
    and the client reads the change; the audit has the line."""
    driver.get(console + "/console/documents")
    check("the Documents page counts the collection",
          any("items" in r.text and r.text.strip().endswith("1")
              for r in driver.find_elements(By.CSS_SELECTOR, "table.collections tr")))
    shot("documents")
    driver.find_element(By.LINK_TEXT, "items").click()
    box = settled.until(expected_conditions.presence_of_element_located((By.ID, "query")))
    box.send_keys('{"key":"colour","operator":"$eq","value":"pink"}')
    driver.find_element(By.ID, "run-query").click()
    settled.until(lambda d: "selects no document" in d.find_element(By.TAG_NAME, "main").text)
    check("a query that matches nothing says so", True)
    driver.find_element(By.ID, "query").clear()
    driver.find_element(By.ID, "query").send_keys('{"key":"colour","operator":"$eq",')
    driver.find_element(By.ID, "run-query").click()
    settled.until(lambda d: "The query was refused (invalid)" in d.find_element(By.TAG_NAME, "main").text)
    check("a malformed query is a clear message", True)
    driver.find_element(By.ID, "query").clear()
    driver.find_element(By.ID, "query").send_keys(
        '[{"key":"colour","operator":"$eq","value":"teal"},{"compoundOpt":"$and"},'
        '{"key":"size","operator":"$gt","value":5}]')
    driver.find_element(By.ID, "run-query").click()
    links = settled.until(lambda d: d.find_elements(By.CSS_SELECTOR, "a.document-link"))
    check("the query finds the document made through the client", len(links) == 1)
    shot("collection")
    doc_id = links[0].text
    links[0].click()
    settled.until(lambda d: d.find_element(By.ID, "document-id").text == doc_id)
    check("the document's page shows its members",
          '"colour": "teal"' in driver.find_element(By.ID, "document-json").text)
    check("the document's page shows its owner and rules",
          "No rules" in driver.find_element(By.ID, "access").text)
    shot("document")
    edit = driver.find_element(By.ID, "document-edit")
    edit.clear()
    edit.send_keys('{"colour": "teal", "size": 7')
    driver.find_element(By.ID, "save").click()
    message = settled.until(expected_conditions.presence_of_element_located(
        (By.CSS_SELECTOR, ".message"))).text
    check("a bad JSON is refused with a reason (%s)" % message, "not changed" in message)
    shot("document-refused")
    edit = driver.find_element(By.ID, "document-edit")
    edit.clear()
    edit.send_keys('{"colour": "teal", "size": 8, "checked": true}')
    driver.find_element(By.ID, "save").click()
    settled.until(lambda d: "The document is saved." in d.find_element(By.TAG_NAME, "main").text)
    check("the edit is saved", '"size": 8' in driver.find_element(By.ID, "document-json").text)
    read = run_cli("storage", "findDocumentById", "shop", "items", doc_id)
    check("the client reads the edited document", read.returncode == 0 and "8" in read.stdout
          and "checked" in read.stdout)
    check("the audit shows the edit with before and after",
          audit_has("ann", "edit document", doc_id, '"size":7', '"size":8'))


def hostile_document_stays_text():
    """A stored document of markup and attribute breakers shows as text."""
    hostile = '{"<script>alert(1)</script>": "\\"\'><img src=x onerror=alert(2)>"}'
    stored = run_cli("storage", "insertJSONDocument", "shop", "hostile", hostile)
    check("a hostile document is stored through the client (%s)" % stored.stderr.strip(),
          stored.returncode == 0)
    driver.get(console + "/console/documents")
    driver.find_element(By.LINK_TEXT, "hostile").click()
    link = settled.until(expected_conditions.presence_of_element_located(
        (By.CSS_SELECTOR, "a.document-link")))
    check("the collection shows the members as text",
          "<script>alert(1)</script>" in driver.find_element(By.TAG_NAME, "main").text)
    link.click()
    settled.until(expected_conditions.presence_of_element_located((By.ID, "document-json")))
    text = driver.find_element(By.ID, "document-json").text
    check("the document shows the markup as text", "<img src=x onerror=alert(2)>" in text)
    check("no element was made of it", not driver.find_elements(By.TAG_NAME, "img")
          and len(driver.find_elements(By.TAG_NAME, "script")) == 1)
    shot("document-hostile")


try:
    driver.get(console + "/console/status")
    check("the Status page sends a stranger to sign in", driver.current_url.endswith("/console/sign-in"))
    shot("sign-in")

    sign_in("ann", "not the password")
    # The click may return before the answer's page is in: wait for it.
    message = wait.until(expected_conditions.presence_of_element_located(
        (By.CSS_SELECTOR, ".message"))).text
    check("a wrong password is refused with a reason", "wrong" in message)
    shot("sign-in-refused")

    sign_in("vic", viewer_password)
    wait.until(expected_conditions.url_contains("/console/status"))
    check("the viewer is signed in", "vic (viewer)" in driver.find_element(By.CSS_SELECTOR, ".who").text)
    check("the cookie is out of the page's reach", "orvane_console" not in
          driver.execute_script("return document.cookie"))
    check("the Status page names the cloud service",
          "cloud service" in driver.find_element(By.CSS_SELECTOR, 'section[data-index="0"] h2').text)

    # Requests while the page is open: its script shows them without a reload.
    page_id = driver.execute_script("return window.performance.timeOrigin")
    end = time.monotonic() + 20
    seen = "0"
    while time.monotonic() < end:
        for _ in range(40):
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/Orvane_API_SERVER/cloud/1.0/nothing"
                                       % cloud_port, timeout=5)
            except urllib.error.HTTPError:
                pass
        seen = figure(0, "requests_per_second")
        if seen not in ("0", "\u2013"):
            break
        time.sleep(0.3)
    check("the requests per second rise in place (%s)" % seen, seen not in ("0", "\u2013"))
    check("the page was not reloaded",
          driver.execute_script("return window.performance.timeOrigin") == page_id)
    wait.until(lambda d: d.find_element(
        By.CSS_SELECTOR, 'section[data-index="1"] .state').text == "up")
    check("the room server is up", True)
    check("the room server shows no players yet", figure(1, "players") == "0")

    # A pair of players connects: the count rises on the open page.
    players = []
    for name in ("alice", "bob"):
        players.append(subprocess.Popen(
            [ROOM_CLI, "--user", name, "--server", "127.0.0.1:" + ports["room_port"].strip()],
            stdin=subprocess.PIPE, stdout=open(os.path.join(WORK, name + ".out"), "w"),
            stderr=subprocess.STDOUT))
    processes.extend(players)
    try:
        wait.until(lambda d: figure(1, "players") == "2")
        check("the room server's player count rises to 2 while the pair is connected", True)
    except Exception:
        check("the room server's player count rises to 2 (it shows %s)" % figure(1, "players"),
              False)
    check("the page was still not reloaded",
          driver.execute_script("return window.performance.timeOrigin") == page_id)
    shot("status")
    for player in players:
        player.stdin.close()
    a_cluster_server_joins_the_open_page()

    csp = [entry for entry in driver.get_log("browser")
           if "Content Security Policy" in entry.get("message", "")]
    check("nothing on the page breaks its Content-Security-Policy: %s" % csp, not csp)

    driver.find_element(By.CSS_SELECTOR, ".who button").click()
    wait.until(expected_conditions.url_contains("/console/sign-in"))
    driver.get(console + "/console/status")
    check("signing out ends the session", driver.current_url.endswith("/console/sign-in"))

    sign_in("ann", admin_password)
    wait.until(expected_conditions.url_contains("/console/status"))
    admin_locks_a_player()
    admin_edits_a_document()
    hostile_document_stays_text()
    driver.get(console + "/console/audit")
    shot("audit")

    make_economy()
    admin_removes_a_score()
    admin_fixes_a_ledger()
    push_shows_fingerprint_and_outbox()
finally:
    driver.quit()
    for process in processes:
        process.terminate()
        process.wait(timeout=10)
    shutil.rmtree(profile, ignore_errors=True)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")

// Drives the playground page in Debian's headless Chromium as a person would:
// keys, encryption and decryption, container inspection, armor, signatures and
// the doctor, against a real `quvar playground` on a free loopback port.
// Fails on any console error, page error or request that leaves the server.
//
// Environment: QUVAR_BIN (the built program), QUVAR_SCREENSHOT_DIR (where the
// section screenshots go), QUVAR_NODE_MODULES (the folder npm ci filled),
// CHROMIUM (default /usr/bin/chromium).

import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const modules = process.env.QUVAR_NODE_MODULES || path.join(here, "node_modules");
const { chromium } = createRequire(path.join(modules, "noop.js"))("playwright-core");

const QUVAR = process.env.QUVAR_BIN;
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const SHOTS = process.env.QUVAR_SCREENSHOT_DIR || path.resolve("screenshots");
const PASS = "correct horse battery";
// How long any one condition may take to come true: enough for a machine several times slower
// than a developer's, busy with other work. A wait ends as soon as its condition holds.
const PATIENCE = 60000;
const MESSAGE = "Hello from the browser — ünïcode ✓ <b>not bold</b> & \"quotes\"";

// ---------- small runner ----------
const results = [];
let failedStep = false;
// After a failure the remaining steps are skipped, except those marked `always`.
async function step(name, fn, always = false) {
  if (failedStep && !always) { results.push([name, "skipped"]); console.log(`- skip ${name}`); return; }
  const t0 = Date.now();
  try {
    await fn();
    results.push([name, "passed"]);
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    results.push([name, "failed"]);
    failedStep = true;
    console.log(`FAIL ${name}\n     ${String(err && err.stack || err).split("\n").join("\n     ")}`);
  }
}
function check(cond, msg) { if (!cond) throw new Error(msg); }
function eq(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}
// Whether process `pid` holds a socket listening on TCP `port`: its descriptors' socket inodes
// against the system's table of listeners. Another process that took the port does not count.
function listensOn(pid, port) {
  const inodes = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) inodes.add(m[1]);
      } catch (_) { /* closed meanwhile */ }
    }
  } catch (_) { return false; }
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let rows = [];
    try { rows = readFileSync(table, "utf8").split("\n").slice(1); } catch (_) { continue; }
    for (const row of rows) {
      const f = row.trim().split(/\s+/);
      if (f.length > 9 && f[3] === "0A" && parseInt(f[1].split(":")[1], 16) === port && inodes.has(f[9])) return true;
    }
  }
  return false;
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// Starts `quvar playground` on a free port. The port was free when the kernel chose it, but
// another process may take it before the server binds it; then the server, which says so, is
// started again on another.
async function startServer(env) {
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const child = spawn(QUVAR, ["playground", "--no-open", "--port", String(port)], { stdio: ["ignore", "pipe", "pipe"], env });
    let log = "";
    child.stdout.on("data", (d) => { log += d; });
    child.stderr.on("data", (d) => { log += d; });
    const exited = new Promise((r) => child.once("exit", r));
    const until = Date.now() + PATIENCE;
    while (child.exitCode === null && child.signalCode === null && !listensOn(child.pid, port) && Date.now() < until) await pause(50);
    if (child.exitCode === null && child.signalCode === null && listensOn(child.pid, port)) return { child, port, log: () => log };
    child.kill("SIGKILL");
    await exited;
    if (attempt < 20 && log.includes("Address already in use")) continue;
    throw new Error(`quvar playground did not start listening on port ${port}:\n${log}`);
  }
}

// ---------- setup ----------
if (!QUVAR) { console.error("QUVAR_BIN is not set"); process.exit(2); }
mkdirSync(SHOTS, { recursive: true });
const scratch = mkdtempSync(path.join(os.tmpdir(), "quvar-browser-"));
// The server, the browser and the command line keep out of the user's home: what they read
// there and write there (settings, crash reports, caches) is the scratch folder's.
const ownHome = {
  ...process.env, HOME: scratch, QUVAR_HOME: path.join(scratch, "home"),
  XDG_CONFIG_HOME: path.join(scratch, ".config"), XDG_CACHE_HOME: path.join(scratch, ".cache"),
  XDG_DATA_HOME: path.join(scratch, ".local", "share"), XDG_STATE_HOME: path.join(scratch, ".local", "state"),
};
// Chromium keeps its single-instance socket in a new folder below TMPDIR, and a socket's path
// may not pass 107 bytes, which a long TMPDIR would: the browser's TMPDIR is a short one.
const browserTmp = mkdtempSync("/tmp/quvar-chromium-");
let server;
// Ends the run before CTest's own timeout could kill this process and orphan the server.
const watchdog = setTimeout(() => {
  console.log("FAIL the run took longer than 540 s");
  if (server) server.child.kill("SIGKILL");
  process.exit(1);
}, 540000);
watchdog.unref();
let base;

const consoleErrors = [];
const foreign = [];
let context;
let page;
let shot = 0;
// A viewport picture of the section, scrolled so that `focus` (its answer) is in sight.
async function screenshot(name, focus) {
  shot += 1;
  if (focus) await page.locator(focus).first().evaluate((el) => el.scrollIntoView({ block: "center" }));
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(SHOTS, `${String(shot).padStart(2, "0")}-${name}.png`) });
}
async function go(section) {
  await page.click(`.nav-item[data-go="${section}"]`);
  await page.waitForSelector(`#view-${section}:not([hidden])`);
}
const text = (sel) => page.locator(sel).innerText();
// Waits for a section's answer to show `sel`; an error box in the section or a
// failed-request notice ends the wait at once with its text.
async function answer(section, sel) {
  const failure = `#${section}-result .alert.bad, .toast.bad:not([data-seen])`;
  await page.waitForSelector(`${sel}, ${failure}`);
  if (await page.locator(sel).count() === 0) throw new Error(`answer shows: ${await page.locator(failure).first().innerText()}`);
}
// The text of a facts row, found by its label.
async function fact(scope, label) {
  return page.locator(`${scope} .facts .k`, { hasText: new RegExp(`^${label}$`) }).first().locator("xpath=following-sibling::div[1]").innerText();
}

// Notices leave after 3.2 s, so one may come and go between two looks at a busy page: the page
// keeps a log of every notice as it is added (see the script set up with the browser), and a
// notice is waited for in that log.
const noticesSoFar = () => page.evaluate(() => window.quvarNotices.length);
async function noticeSince(mark, notice, kind, after) {
  await page.waitForFunction(([m, n, k]) => window.quvarNotices.slice(m).some((t) => t.kind === k && t.text.includes(n)),
    [mark, notice, kind]).catch(() => { throw new Error(`no notice "${notice}" after ${after}`); });
}
// Fails when `result` still holds an answer.
async function cleared(result, why) {
  const left = await page.locator(result).innerText();
  check(left === "", `${result} still shows an answer ${why}: ${JSON.stringify(left.slice(0, 80))}…`);
}
// Clicks `button` and waits for a new notice of `kind` that says `notice`. The notices on screen
// then are marked as seen, so that an answer waited for later is not taken for a failure.
async function clickForNotice(button, notice, kind = "bad") {
  const mark = await noticesSoFar();
  await page.click(button);
  await noticeSince(mark, notice, kind, button);
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => { t.dataset.seen = ""; }));
}

let bundle = {};
let container = {};

try {
  await step("server starts and answers /health", async () => {
    server = await startServer(ownHome);
    base = `http://127.0.0.1:${server.port}`;
    const r = await fetch(base + "/health");
    eq(r.status, 200, "/health status");
  });

  await step("browser opens the page with the version in both places", async () => {
    context = await chromium.launchPersistentContext(path.join(scratch, "profile"), {
      executablePath: CHROMIUM,
      env: { ...ownHome, TMPDIR: browserTmp },
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      viewport: { width: 1366, height: 768 },
      acceptDownloads: true,
    });
    context.on("request", (req) => {
      const u = req.url();
      if (!(u === base || u.startsWith(base + "/") || u.startsWith("blob:" + base + "/"))) foreign.push(u);
      else if (req.method() === "POST" && req.headers()["content-type"] !== "application/json") foreign.push(`${u} sent as ${req.headers()["content-type"]}`);
    });
    context.setDefaultTimeout(PATIENCE);
    // Every notice as it is added, with its kind.
    await context.addInitScript(() => {
      window.quvarNotices = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (n.classList && n.classList.contains("toast")) {
              window.quvarNotices.push({ text: n.textContent, kind: ["bad", "good"].find((k) => n.classList.contains(k)) || "" });
            }
          }
        }
      }).observe(document, { childList: true, subtree: true });
    });
    page = context.pages()[0] || await context.newPage();
    page.on("console", (msg) => { if (msg.type() === "error") consoleErrors.push(msg.text()); });
    page.on("pageerror", (err) => consoleErrors.push(String(err)));
    await page.goto(base + "/");
    const version = spawnSync(QUVAR, ["--version"], { encoding: "utf8" }).stdout.split("\n")[0].replace(/^quvar /, "");
    check(/^\d+\.\d+\.\d+$/.test(version), `unexpected version line ${version}`);
    eq(await text("#version-badge"), `quvar v${version}`, "version badge");
    check((await text("footer")).includes(`quvar v${version}`), "footer lacks the version");
    check(!(await page.content()).includes("@QUVAR_VERSION@"), "template marker left in the page");
    await page.waitForFunction(() => document.getElementById("provider-badge").textContent !== "Provider: …");
    const provider = await text("#provider-badge");
    check(/^Provider: \S+/.test(provider), `provider badge reads ${provider}`);
    check((await text("#dash-provider")).includes("PQ3, PQ5, PQ5-SLH, MTE-PQ5"), "dashboard lacks the suite list");
    eq(await page.locator("#view-dashboard").isVisible(), true, "dashboard shown first");
    eq(await page.locator(".nav-item").count(), 11, "navigation entries");
    await screenshot("dashboard");
  });

  await step("a missing or unusable input is a notice, and nothing is sent", async () => {
    const cases = [
      { section: "keygen", fill: { "#kg-subject": "   " }, click: "#kg-go", notice: "Subject is required" },
      { section: "encrypt", fill: { "#enc-text": "x" }, click: "#enc-go", notice: "Recipient public key is required" },
      { section: "encrypt", fill: { "#enc-qpub": "{not json" }, click: "#enc-go", notice: "Recipient public key is not valid JSON" },
      { section: "decrypt", fill: { "#dec-ct": "AAAA" }, click: "#dec-go", notice: "Private key is required" },
      { section: "container", fill: {}, click: "#ci-go", notice: "A container is required" },
      { section: "armor", fill: { "#ar-data": "QUJD".repeat(540000) }, click: "#ar-go", notice: "over the playground's 2 MiB limit" },
      { section: "sign", fill: { "#vf-data": "AAEC", "#vf-qpub": "{}" }, click: "#vf-go", notice: "A signature is required" },
    ];
    let posts = 0;
    const count = (req) => { if (req.method() === "POST") posts += 1; };
    page.on("request", count);
    for (const c of cases) {
      await go(c.section);
      for (const [sel, value] of Object.entries(c.fill)) await page.locator(sel).evaluate((el, v) => { el.value = v; }, value);
      await clickForNotice(c.click, c.notice);
      for (const sel of Object.keys(c.fill)) await page.locator(sel).evaluate((el) => { el.value = ""; });
    }
    page.off("request", count);
    eq(posts, 0, "requests sent despite the notices");
    // Notices go away by themselves after 3.2 s.
    await page.locator(".toast").first().waitFor({ state: "detached" });
    await page.locator(".toast").last().waitFor({ state: "detached" });
  });

  await step("generate keys: a PQ5 bundle with name and passphrase", async () => {
    await go("keygen");
    await page.fill("#kg-subject", "  alice@example.org ");
    await page.fill("#kg-name", "Alice <Admin>");
    await page.fill("#kg-pass", PASS);
    await page.click("#kg-go");
    await answer("kg", "#kg-qkey");
    bundle.qkey = await text("#kg-qkey pre");
    bundle.qpub = await text("#kg-qpub pre");
    const qkey = JSON.parse(bundle.qkey);
    const qpub = JSON.parse(bundle.qpub);
    eq(qkey.type, "qkey", "private key type");
    eq(qpub.type, "qpub", "public key type");
    eq(qpub.subject, "alice@example.org", "subject sent trimmed");
    eq(qpub.display_name, "Alice <Admin>", "display name kept as typed");
    eq(qpub.suite_name, "PQ5", "suite");
    eq("expires_at" in qpub, false, "an expiry of 0 days means none");
    eq(await page.locator("#kg-qtau").count(), 0, "no τ datum for PQ5");
    const fp = await fact("#kg-result", "Fingerprint");
    eq(fp, qpub.fingerprint.match(/.{8}/g).join(" "), "fingerprint in groups of eight");
    eq(await fact("#kg-result", "Key ID"), qpub.key_id, "key id");
    eq(await text("#kg-result .cmd code"), 'quvar keys generate --subject "alice@example.org" --suite pq5', "command line");
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
    await clickForNotice("#kg-qpub [data-copy]", "Copied", "good");
    eq(await page.evaluate(() => navigator.clipboard.readText()), bundle.qpub, "copied public key");
    await screenshot("generate-keys", "#kg-result .facts");
  });

  await step("generate keys: MTE-PQ5 shows its note and a τ datum", async () => {
    await page.selectOption("#kg-suite", "MTE-PQ5");
    check(await page.locator("#kg-mte-note").isVisible(), "MTE note hidden");
    await page.fill("#kg-days", "30");
    await page.click("#kg-go");
    await answer("kg", "#kg-qtau");
    const tau = JSON.parse(await text("#kg-qtau pre"));
    eq(tau.type, "qtau", "τ datum type");
    eq(tau.section_count, 8, "τ datum sections");
    const qpub = JSON.parse(await text("#kg-qpub pre"));
    eq(qpub.suite_name, "MTE-PQ5", "MTE suite");
    eq(tau.key_fingerprint, qpub.fingerprint, "τ datum bound to the key");
    check(typeof qpub.expires_at === "string", "expiry of 30 days missing");
    bundle.mte = { qkey: await text("#kg-qkey pre"), qpub: await text("#kg-qpub pre"), qtau: await text("#kg-qtau pre") };
    await page.selectOption("#kg-suite", "PQ5");
  });

  await step("generate keys: the expiry takes whole days from 0 up, anything else is a notice", async () => {
    const notice = "Expiry must be a whole number of days from 0 to 4294967295";
    let posts = 0;
    const count = (req) => { if (req.url().endsWith("/api/keys/generate")) posts += 1; };
    page.on("request", count);
    // Typed as a user would; "1e" is text the number field cannot parse (its value reads "").
    for (const typed of ["-5", "1.5", "1e", "--5", "4294967296"]) {
      await page.locator("#kg-days").evaluate((el) => { el.value = ""; });
      await page.locator("#kg-days").pressSequentially(typed);
      await clickForNotice("#kg-go", notice);
      await cleared("#kg-result", `beside the notice for ${typed}`);
    }
    page.off("request", count);
    eq(posts, 0, "a key requested despite a refused expiry");
    for (const typed of ["0", ""]) {
      await page.locator("#kg-days").evaluate((el) => { el.value = ""; });
      if (typed) await page.locator("#kg-days").pressSequentially(typed);
      await page.click("#kg-go");
      await answer("kg", "#kg-qpub");
      eq("expires_at" in JSON.parse(await text("#kg-qpub pre")), false, `"${typed}" gives a key without expiry`);
    }
    await page.locator("#kg-days").evaluate((el) => { el.value = "0"; });
  });

  await step("inspect key: public and private key files", async () => {
    await go("inspect-key");
    await page.fill("#ik-json", bundle.qkey);
    await page.click("#ik-go");
    await answer("ik", "#ik-result .facts");
    eq(await fact("#ik-result", "Type"), "Private key", "private type");
    eq(await fact("#ik-result", "Key derivation"), "argon2id (m=65536KiB, t=3, p=4)", "kdf line");
    await page.fill("#ik-json", bundle.qpub);
    await page.click("#ik-go");
    await answer("ik", "#ik-result .facts");
    eq(await fact("#ik-result", "Type"), "Public key", "public type");
    eq(await fact("#ik-result", "Suite"), "PQ5 (0x0101)", "suite with its id");
    eq(await fact("#ik-result", "Subject"), "alice@example.org", "subject");
    eq(await fact("#ik-result", "Display name"), "Alice <Admin>", "display name shown as text");
    eq(await fact("#ik-result", "Key usage"), "encrypt, decrypt, sign, verify", "usage");
    eq(await fact("#ik-result", "Expires"), "Never", "no expiry");
    await screenshot("inspect-key", "#ik-result");
    await page.fill("#ik-json", "{}");
    await page.click("#ik-go");
    await page.locator("#ik-result .alert.bad", { hasText: "Failed to parse key JSON as QKeyFile or QPubFile" }).waitFor();
  });

  await step("encrypt: a signed text message to the bundle", async () => {
    await go("encrypt");
    await page.fill("#enc-text", MESSAGE);
    await page.fill("#enc-qpub", bundle.qpub);
    await page.click("#enc-sign-box summary");
    await page.fill("#enc-sign-key", bundle.qkey);
    await page.fill("#enc-sign-pass", PASS);
    await page.click("#enc-go");
    await answer("enc", "#enc-b64");
    eq(await fact("#enc-result", "Suite"), "PQ5", "sealed suite");
    eq(await fact("#enc-result", "Signed"), "Yes", "signed");
    container.b64 = await text("#enc-b64 pre");
    container.armored = await text("#enc-armored pre");
    check(container.armored.startsWith("-----BEGIN QUVAR MESSAGE-----"), "armor label");
    const bytes = Buffer.from(container.b64, "base64");
    eq(bytes.subarray(0, 5).toString("latin1"), "QUVAR", "container magic");
    eq(await fact("#enc-result", "Size"), `${bytes.length.toLocaleString("en-US")} bytes`, "size");
    eq(await text("#enc-result .cmd code"), "quvar encrypt file -r recipient.qpub -i message.txt -o message.quvar", "command line");
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click('#enc-b64 [data-download]')]);
    eq(dl.suggestedFilename(), "encrypted.quvar", "download name");
    container.file = path.join(scratch, "encrypted.quvar");
    await dl.saveAs(container.file);
    check(readFileSync(container.file).equals(bytes), "downloaded container differs from the Base64 shown");
    await screenshot("encrypt", "#enc-result .facts");
  });

  await step("encrypt: the container opens with the command line", async () => {
    const key = path.join(scratch, "alice.qkey");
    writeFileSync(key, bundle.qkey, { mode: 0o600 });
    const r = spawnSync(QUVAR, ["decrypt", "text", "--key", key, "--input", container.file, "--passphrase-env", "PW", "--stdout"], {
      encoding: "utf8", env: { ...ownHome, PW: PASS },
    });
    eq(r.status, 0, `quvar decrypt text failed: ${r.stderr}`);
    check(r.stdout.includes(MESSAGE), `command line plaintext differs: ${r.stdout}`);
  });

  await step("decrypt: the armored container back to the text, signature valid", async () => {
    await page.click('#enc-result [data-next="decrypt"]');
    await page.waitForSelector("#view-decrypt:not([hidden])");
    eq(await page.inputValue("#dec-ct"), container.armored, "container carried over");
    await page.fill("#dec-qkey", bundle.qkey);
    await page.fill("#dec-pass", "wrong passphrase");
    await page.click("#dec-go");
    await page.locator("#dec-result .alert.bad", { hasText: "Bad passphrase or corrupted key" }).waitFor();
    await page.fill("#dec-pass", PASS);
    await page.click("#dec-sender-box summary");
    await page.fill("#dec-sender", bundle.qpub);
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    eq(await text("#dec-plain pre"), MESSAGE, "plaintext");
    eq(await page.locator("#dec-plain pre b").count(), 0, "answer text was not escaped");
    eq(await fact("#dec-result", "Signature"), "✓ Signature valid", "signature verdict");
    eq(await fact("#dec-result", "Suite"), "PQ5", "suite");
    await screenshot("decrypt", "#dec-result");
  });

  await step("decrypt: the Base64 form pasted by hand", async () => {
    await page.fill("#dec-ct", container.b64 + "\n");
    await page.fill("#dec-sender", "");
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    eq(await fact("#dec-result", "Signature"), "Signed, not verified", "verdict without a sender key");
    eq(await text("#dec-plain pre"), MESSAGE, "plaintext");
  });

  await step("container inspector: header facts and field map", async () => {
    await go("container");
    await page.fill("#ci-input", container.b64);
    await page.click("#ci-go");
    await answer("ci", "#ci-map");
    eq(await fact("#ci-result", "Magic"), "QUVAR", "magic");
    eq(await fact("#ci-result", "Suite"), "PQ5 (0x0101)", "suite");
    eq(await fact("#ci-result", "Flags"), "0x01 [SIGNED]", "flags");
    eq(await fact("#ci-result", "Marker at 0x7D"), "Yes", "marker");
    eq(await fact("#ci-result", "Signed"), "Yes", "signed");
    const recipient = await fact("#ci-result", "Recipient");
    eq(recipient, JSON.parse(bundle.qpub).fingerprint.slice(0, 32) + "…", "recipient fingerprint");
    const first = await page.locator("#ci-map tr").nth(1).locator("td").allInnerTexts();
    eq(first.join("|"), "0x00|5|magic|QUVAR", "first field map row");
    const marker = await page.locator("#ci-map tr", { hasText: "quvc_marker" }).locator("td").first().innerText();
    eq(marker, "0x7D", "marker offset");
    await screenshot("container-inspector", "#ci-result .facts");
    await page.fill("#ci-input", "AAEC");
    await page.click("#ci-go");
    await page.locator("#ci-result .alert.bad", { hasText: "Container inspect failed" }).waitFor();
  });

  await step("armor and dearmor round trip", async () => {
    await go("armor");
    await page.fill("#ar-data", "AAEC");
    await page.selectOption("#ar-type", "signature");
    await page.click("#ar-go");
    await answer("ar", "#ar-out");
    const armored = await text("#ar-out pre");
    check(armored.startsWith("-----BEGIN QUVAR SIGNATURE-----"), `armor reads ${armored}`);
    await page.fill("#da-text", armored);
    await page.click("#da-go");
    await answer("da", "#da-out");
    eq(await text("#da-type"), "Type: QUVAR SIGNATURE", "dearmor type");
    eq(await text("#da-out pre"), "AAEC", "dearmored data");
    await screenshot("armor-dearmor");
    await page.fill("#ar-data", "not base64!");
    await page.click("#ar-go");
    await page.locator("#ar-result .alert.bad", { hasText: "Invalid base64" }).waitFor();
  });

  await step("sign and verify, then a changed byte fails", async () => {
    await go("sign");
    const data = Buffer.from("the quick brown fox").toString("base64");
    await page.fill("#sg-text", "the quick brown fox");
    eq(await page.inputValue("#sg-data"), data, "typed text turned into Base64");
    await page.fill("#sg-key", bundle.qkey);
    await page.fill("#sg-pass", PASS);
    await page.click("#sg-go");
    await answer("sg", "#sg-armored");
    check((await text("#sg-armored pre")).startsWith("-----BEGIN QUVAR SIGNATURE-----"), "signature armor");
    await page.click("#sg-to-verify");
    eq(await page.inputValue("#vf-data"), data, "data carried over");
    await page.fill("#vf-qpub", bundle.qpub);
    await page.click("#vf-go");
    await answer("vf", "#vf-verdict");
    check((await text("#vf-verdict")).endsWith("Signature valid"), "verdict is not valid");
    await screenshot("sign-verify", "#vf-result");
    await page.fill("#vf-data", Buffer.from("the quick brown fix").toString("base64"));
    await page.click("#vf-go");
    await page.locator("#vf-verdict", { hasText: "Signature invalid" }).waitFor();
    await page.fill("#sg-pass", "wrong");
    await page.click("#sg-go");
    await page.locator("#sg-result .alert.bad", { hasText: "Bad passphrase" }).waitFor();
  });

  await step("MTE-PQ5: encrypt with the τ datum and decrypt it back", async () => {
    await go("encrypt");
    await page.fill("#enc-sign-key", "");
    await page.fill("#enc-qpub", bundle.mte.qpub);
    check(await page.locator("#enc-tau").isVisible(), "τ fields hidden for an MTE-PQ5 recipient");
    await page.fill("#enc-tau-json", bundle.mte.qtau);
    await page.fill("#enc-tau-pass", PASS);
    await page.fill("#enc-text", "structured secret");
    await page.click("#enc-go");
    await answer("enc", "#enc-b64");
    eq(await fact("#enc-result", "Suite"), "MTE-PQ5", "sealed suite");
    eq(await fact("#enc-result", "Signed"), "No", "unsigned");
    await page.click('#enc-result [data-next="decrypt"]');
    await page.fill("#dec-qkey", bundle.mte.qkey);
    await page.fill("#dec-pass", PASS);
    await page.click("#dec-tau-box summary");
    await page.fill("#dec-tau-json", "");
    await page.click("#dec-go");
    await page.locator("#dec-result .alert.bad", { hasText: "requires a τ datum" }).waitFor();
    await page.fill("#dec-tau-json", bundle.mte.qtau);
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    eq(await text("#dec-plain pre"), "structured secret", "MTE plaintext");
    eq(await fact("#dec-result", "Suite"), "MTE-PQ5", "MTE suite");
  });

  await step("files: encrypt an upload, decrypt the downloaded container, download the plaintext", async () => {
    // Control characters make the page offer the plaintext as a file.
    const original = Buffer.from("col1\tcol2\r\nbell\u0007 and ünïcode\n", "utf8");
    await go("encrypt");
    await page.fill("#enc-qpub", bundle.qpub);
    await page.click('[data-tabs="enc"] [data-tab="file"]');
    await page.setInputFiles("#enc-file", { name: "notes.txt", mimeType: "text/plain", buffer: original });
    await page.locator("#enc-file-name", { hasText: "notes.txt" }).waitFor();
    await page.click("#enc-go");
    await answer("enc", "#enc-b64");
    eq(await text("#enc-result .cmd code"), "quvar encrypt file -r recipient.qpub -i notes.txt -o notes.quvar", "command line");
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#enc-b64 [data-download]")]);
    const sealed = path.join(scratch, "notes.txt.quvar");
    await dl.saveAs(sealed);
    await page.click('[data-tabs="enc"] [data-tab="text"]');

    await go("decrypt");
    await page.click('[data-tabs="dec"] [data-tab="upload"]');
    await page.setInputFiles("#dec-file", sealed);
    await page.locator("#dec-file-name", { hasText: "notes.txt.quvar" }).waitFor();
    await page.fill("#dec-qkey", bundle.qkey);
    await page.fill("#dec-pass", PASS);
    await page.fill("#dec-tau-json", "");
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    const [plain] = await Promise.all([page.waitForEvent("download"), page.click("#dec-result .actions [data-download]")]);
    eq(plain.suggestedFilename(), "notes.txt", "plaintext download name");
    const back = path.join(scratch, "notes.out");
    await plain.saveAs(back);
    check(readFileSync(back).equals(original), "downloaded plaintext differs from the uploaded file");
    await page.click('[data-tabs="dec"] [data-tab="paste"]');
  });

  await step("files: a binary file comes back as its own bytes, uploaded or pasted", async () => {
    const original = Buffer.from([0x00, 0x01, 0x02, 0x03, 0xff, 0xfe, 0x0a, 0x0d, 0x80, 0x81, 0x07, 0x08]);
    await go("encrypt");
    await page.fill("#enc-qpub", bundle.qpub);
    await page.click('[data-tabs="enc"] [data-tab="file"]');
    await page.setInputFiles("#enc-file", { name: "blob.bin", mimeType: "application/octet-stream", buffer: original });
    await page.locator("#enc-file-name", { hasText: "blob.bin" }).waitFor();
    await page.click("#enc-go");
    await answer("enc", "#enc-b64");
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#enc-b64 [data-download]")]);
    const sealed = path.join(scratch, "blob.bin.quvar");
    await dl.saveAs(sealed);
    await page.click('[data-tabs="enc"] [data-tab="text"]');

    const plaintextDownload = async (name) => {
      const [plain] = await Promise.all([page.waitForEvent("download"), page.click("#dec-result .actions [data-download]")]);
      eq(plain.suggestedFilename(), name, "plaintext download name");
      const back = path.join(scratch, "blob.out");
      await plain.saveAs(back);
      check(readFileSync(back).equals(original), `downloaded plaintext is ${readFileSync(back).toString("hex")}`);
    };
    await go("decrypt");
    await page.click('[data-tabs="dec"] [data-tab="upload"]');
    await page.setInputFiles("#dec-file", sealed);
    await page.locator("#dec-file-name", { hasText: "blob.bin.quvar" }).waitFor();
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    eq(await text("#dec-plain pre"), "Binary data, 12 bytes", "binary plaintext shown");
    eq(await fact("#dec-result", "Length"), "12 bytes", "binary length");
    await plaintextDownload("blob.bin");

    await page.click('[data-tabs="dec"] [data-tab="paste"]');
    await page.fill("#dec-ct", readFileSync(sealed).toString("base64"));
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    eq(await text("#dec-plain pre"), "Binary data, 12 bytes", "pasted binary plaintext shown");
    await plaintextDownload("decrypted");
  });

  await step("decrypt: a text that reads as Base64 of UTF-8 stays text", async () => {
    await go("encrypt");
    await page.fill("#enc-text", "SGVsbG8=");
    await page.click("#enc-go");
    await answer("enc", "#enc-b64");
    await page.click('#enc-result [data-next="decrypt"]');
    await page.click("#dec-go");
    await answer("dec", "#dec-plain");
    eq(await text("#dec-plain pre"), "SGVsbG8=", "plaintext");
    eq(await fact("#dec-result", "Length"), "8 characters", "text length");
    eq(await page.locator("#dec-result .actions [data-download]").count(), 0, "a short text offered as a file");
  });

  await step("a refused or failed action clears its section's earlier answer", async () => {
    // An answer the page cannot read as JSON, like the server's plain-text refusals (a status of
    // 200 keeps the browser from logging a console error).
    const doctorDown = (on) => (on ? page.route("**/api/doctor", (r) => r.fulfill({ status: 200, contentType: "text/plain; charset=utf-8", body: "refused" }))
                                   : page.unroute("**/api/doctor"));
    const cases = [
      { section: "keygen", button: "#kg-go", result: "#kg-result", good: { "#kg-subject": "carol@example.org", "#kg-days": "0" }, shows: "#kg-qkey",
        bad: { "#kg-subject": "" }, notice: "Subject is required" },
      { section: "inspect-key", button: "#ik-go", result: "#ik-result", good: { "#ik-json": bundle.qpub }, shows: ".facts",
        bad: { "#ik-json": "" }, notice: "Key file JSON is required" },
      { section: "encrypt", button: "#enc-go", result: "#enc-result", good: { "#enc-text": "again", "#enc-qpub": bundle.qpub, "#enc-tau-json": "", "#enc-sign-key": "" },
        shows: "#enc-b64", bad: { "#enc-qpub": "" }, notice: "Recipient public key is required" },
      { section: "decrypt", button: "#dec-go", result: "#dec-result", good: { "#dec-ct": container.b64, "#dec-qkey": bundle.qkey, "#dec-pass": PASS, "#dec-tau-json": "" },
        shows: "#dec-plain", bad: { "#dec-qkey": "" }, notice: "Private key is required" },
      { section: "container", button: "#ci-go", result: "#ci-result", good: { "#ci-input": container.b64 }, shows: "#ci-map",
        bad: { "#ci-input": "" }, notice: "A container is required" },
      { section: "armor", button: "#ar-go", result: "#ar-result", good: { "#ar-data": "AAEC" }, shows: "#ar-out",
        bad: { "#ar-data": "" }, notice: "Base64 data is required" },
      { section: "armor", button: "#da-go", result: "#da-result", good: { "#da-text": container.armored }, shows: "#da-out",
        bad: { "#da-text": "" }, notice: "Armored text is required" },
      { section: "sign", button: "#sg-go", result: "#sg-result", good: { "#sg-data": "AAEC", "#sg-key": bundle.qkey, "#sg-pass": PASS }, shows: "#sg-armored",
        bad: { "#sg-key": "" }, notice: "Private key is required" },
      { section: "sign", button: "#vf-go", result: "#vf-result", good: { "#vf-qpub": bundle.qpub }, shows: "#vf-verdict",
        bad: { "#vf-qpub": "" }, notice: "Signer public key is required" },
      { section: "doctor", button: "#doc-go", result: "#doc-result", good: {}, shows: ".check", fail: doctorDown, notice: "Request failed" },
    ];
    const fill = async (values) => {
      for (const [sel, value] of Object.entries(values)) await page.locator(sel).evaluate((el, v) => { el.value = v; }, value);
    };
    for (const c of cases) {
      await go(c.section);
      await fill(c.good);
      await page.click(c.button);
      await page.locator(`${c.result} ${c.shows}, ${c.result} .alert.bad`).first().waitFor();
      eq(await page.locator(`${c.result} .alert.bad`).count(), 0, `${c.result} answered with an error`);
      if (c.fail) await c.fail(true); else await fill(c.bad);
      await clickForNotice(c.button, c.notice);
      await cleared(c.result, `beside "${c.notice}"`);
      if (c.fail) await c.fail(false);
    }
  });

  await step("explanatory sections render", async () => {
    await go("how");
    check((await text("#view-how")).includes("0x7D"), "header layout missing");
    await screenshot("how-it-works");
    await page.click('footer [data-go="help"]');
    await page.waitForSelector("#view-help:not([hidden])");
    check((await text("#view-help")).includes("quvar decrypt text --key alice.qkey --input msg.quvar"), "examples missing");
    await screenshot("help-examples");
  });

  await step("doctor lists its five checks", async () => {
    eq(shot, 10, "sections pictured before the doctor");
    await go("doctor");
    await page.click("#doc-go");
    await answer("doc", "#doc-checks .check");
    eq(await page.locator("#doc-checks .check").count(), 5, "checks");
    check((await text("#doc-checks")).includes("KDF (Argon2id)"), "KDF check missing");
    eq(await page.locator("#doc-result .verdict.ok").count(), 1, "overall verdict");
    await screenshot("doctor");
  });

  await step("no console error and no request outside the server", async () => {
    check(consoleErrors.length === 0, "console errors:\n  " + consoleErrors.join("\n  "));
    check(foreign.length === 0, "requests outside the server or not JSON:\n  " + foreign.join("\n  "));
  }, true);
} finally {
  if (context) await context.close().catch(() => {});
  if (server) server.child.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
  rmSync(browserTmp, { recursive: true, force: true });
}

const passed = results.filter((r) => r[1] === "passed").length;
const failed = results.filter((r) => r[1] === "failed").length;
const skipped = results.filter((r) => r[1] === "skipped").length;
if (failed > 0 && server && server.log()) console.log("--- server output ---\n" + server.log().trimEnd());
console.log(`screenshots: ${SHOTS}`);
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed + skipped > 0 ? 1 : 0);

// Drives the real dispatcher from headless Chromium over the loopback bridge, with the
// shell's fixture page. Needs TALLOWBEE_LOOPBACK (the test program) and TALLOWBEE_UI_DIR
// (where playwright-core is installed).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

const require = createRequire(path.join(process.env.TALLOWBEE_UI_DIR, "package.json"));
const { chromium } = require("playwright-core");

let program, context, page, base, host, cookie, userDataDir, dataDir;

function request(pathname, { headers = {}, withCookie = true } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: Number(host.split(":")[1]), path: pathname,
        headers: { Host: host, ...(withCookie ? { Cookie: cookie } : {}), ...headers } },
      (res) => {
        let body = "";
        res.on("data", (d) => (body += d));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
      });
    req.on("upgrade", (res, socket) => { socket.destroy(); resolve({ status: res.statusCode, headers: res.headers, body: "" }); });
    req.on("error", reject);
    req.setTimeout(10000, () => req.destroy(new Error("timed out")));
    req.end();
  });
}

// Starts the test program (through `sh -c` when `shell` is given, to set its limits) and
// resolves with its session address.
function launch(dataFolder, shell) {
  const program = process.env.TALLOWBEE_LOOPBACK;
  const args = ["--fixture-page"];
  const [file, argv] = shell ? ["sh", ["-c", `${shell} && exec "$0" "$@"`, program, ...args]] : [program, args];
  const child = spawn(file, argv, {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, TALLOWBEE_ACCEPTANCE_DATA_DIR: dataFolder },
  });
  const address = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.match(/^loopback: (\S+)\n/m);
      if (line) resolve(line[1]);
    });
    child.on("exit", (code) => reject(new Error(`the bridge ended with ${code}`)));
    setTimeout(() => reject(new Error("the bridge did not start")), 15000);
  });
  return { child, address };
}

// A request written as it stands; resolves with the answer's status, or null when the
// connection closed without one.
function raw(text, port = Number(host.split(":")[1])) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => socket.write(text));
    let answer = "";
    socket.on("data", (d) => (answer += d));
    socket.on("close", () => {
      const status = answer.match(/^HTTP\/1\.1 (\d{3})/);
      resolve(status ? Number(status[1]) : null);
    });
    socket.on("error", reject);
    socket.setTimeout(10000, () => socket.destroy(new Error("timed out")));
  });
}

before(async () => {
  // The program's state files go to a folder of the test's own, never the user's.
  dataDir = mkdtempSync(path.join(tmpdir(), "tallowbee-loopback-data-"));
  let address;
  ({ child: program, address } = launch(dataDir));
  address = await address;
  base = new URL(address).origin;
  host = new URL(address).host;
  userDataDir = mkdtempSync(path.join(tmpdir(), "tallowbee-chromium-"));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(address);
  await page.waitForFunction(() => globalThis.fixtureLoaded === true, null, { timeout: 15000 });
  const session = (await context.cookies(base)).find((c) => c.name === "tallowbee_session");
  assert.ok(session, "the session cookie was set");
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, "Strict");
  cookie = `tallowbee_session=${session.value}`;
});

after(async () => {
  await context?.close();
  program?.kill();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test("the page loads under the document policy with the bridge", async () => {
  const response = await page.goto(`${base}/`);
  const policy = response.headers()["content-security-policy"];
  assert.match(policy, new RegExp(
    "^base-uri 'none'; connect-src ipc: http://ipc\\.localhost ws://" + host.replace(/\./g, "\\.") +
    "; default-src 'self'; font-src 'self'; form-action 'none'; frame-ancestors 'none'; " +
    "frame-src 'none'; img-src 'self' data: drive-icon:; media-src 'none'; " +
    "object-src 'none'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; " +
    "style-src 'self' 'unsafe-inline'; worker-src 'self' blob:$"));
  await page.waitForFunction(() => globalThis.fixtureLoaded === true);
  assert.equal(await page.textContent("#root"), "bridge ready");
  assert.equal(response.headers()["access-control-allow-origin"], undefined);
  await page.screenshot({ path: path.join(process.env.TALLOWBEE_ARTIFACTS ?? tmpdir(), "loopback-fixture.png") });
});

test("app_info round-trips and refusals are strings", async () => {
  const info = await page.evaluate(() => __TALLOWBEE_BRIDGE__.invoke("app_info", {}));
  assert.deepEqual(info, { name: "Tallowbee", version: "1.2.0", demoMode: false });
  const refusal = (command) =>
    page.evaluate((c) => __TALLOWBEE_BRIDGE__.invoke(c, {}).then(() => "resolved", (e) => e), command);
  assert.equal(await refusal("no_such_command"), "Command no_such_command not found");
  assert.equal(await refusal("plugin:event|emit"), "Command plugin:event|emit not allowed by ACL");
});

test("routes that are no asset get the document", async () => {
  for (const route of ["/scan/x", "/assets/nope"]) {
    const answer = await request(route);
    assert.equal(answer.status, 200, route);
    assert.ok(answer.body.includes('<div id="root"></div>'), route);
    assert.ok(answer.headers["content-security-policy"].startsWith("base-uri 'none'"), route);
  }
});

test("the dialog answers what was queued, and a drag starts on the marked element", async () => {
  assert.equal((await request(`/__tallowbee/test/dialog?answer=${encodeURIComponent("C:\\Users\\ana")}`)).status, 204);
  const chosen = await page.evaluate(() =>
    __TALLOWBEE_BRIDGE__.invoke("plugin:dialog|open", { options: { directory: true, multiple: false } }));
  assert.equal(chosen, "C:\\Users\\ana");
  const bar = await page.locator("#title-bar").boundingBox();
  await page.mouse.move(bar.x + 4, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  let state;
  for (let i = 0; i < 50 && !(state?.drags > 0); i++) {
    state = JSON.parse((await request("/__tallowbee/test/window")).body);
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.equal(state.drags, 1);
});

test("requests without the cookie, with a wrong Host or a foreign Origin are refused", async () => {
  assert.equal((await request("/", { withCookie: false })).status, 403);
  assert.equal((await request("/", { headers: { Host: "localhost" } })).status, 403);
  assert.equal((await request("/", { headers: { Origin: "http://example.org" } })).status, 403);
  const upgrade = { Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
                    "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==" };
  assert.equal((await request("/__tallowbee/ipc", { headers: { ...upgrade, Origin: "http://example.org" } })).status, 403);
  assert.equal((await request("/__tallowbee/ipc", { withCookie: false, headers: { ...upgrade, Origin: base } })).status, 403);
  assert.equal((await request("/__tallowbee/ipc", { headers: { ...upgrade, Origin: base } })).status, 101);
  // A repeated Host is refused, whichever of the two is the bridge's own.
  for (const hosts of [[host, "evil.example"], ["evil.example", host], [host, host]]) {
    const lines = hosts.map((h) => `Host: ${h}\r\n`).join("");
    assert.equal(await raw(`GET / HTTP/1.1\r\n${lines}Cookie: ${cookie}\r\nConnection: close\r\n\r\n`),
                 403, hosts.join(" + "));
  }
  // The secret was spent at the first load.
  assert.equal((await request("/__tallowbee/session?key=00", { withCookie: false })).status, 403);
});

test("a query with a bad percent escape is answered 400", async () => {
  for (const target of ["/__tallowbee/test/dialog?answer=%zz", "/__tallowbee/test/dialog?answer=%+1",
                        "/__tallowbee/test/dialog?answer=a%4", "/?route=%g0", "/__tallowbee/session?key=%z"]) {
    assert.equal(await raw(`GET ${target} HTTP/1.1\r\nHost: ${host}\r\nCookie: ${cookie}\r\nConnection: close\r\n\r\n`),
                 400, target);
  }
});

// The address checker's runtime opens descriptors of its own (its symbolizer, the memory map
// of each new thread) and stops the program when it cannot: a full table is out of its reach.
const checked = process.env.TALLOWBEE_CHECKED_BUILD === "1";

test("the bridge keeps accepting after a full descriptor table", {
  skip: checked && "the address checker's runtime needs free descriptors of its own",
}, async () => {
  const limit = 128;
  const folder = mkdtempSync(path.join(tmpdir(), "tallowbee-loopback-limit-"));
  const { child, address } = launch(folder, `ulimit -n ${limit}`);
  const idle = [];
  try {
    const port = Number(new URL(await address).port);
    for (let i = 0; i < limit + 20; i++) {
      idle.push(await new Promise((resolve, reject) => {
        const socket = net.connect(port, "127.0.0.1", () => resolve(socket));
        socket.on("error", reject);
      }));
    }
    // Once every descriptor under the limit is taken, its next accept fails (one it inherited
    // may sit above the limit).
    const held = () => readdirSync(`/proc/${child.pid}/fd`).filter((fd) => Number(fd) < limit).length;
    for (let i = 0; i < 500 && held() < limit; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(held(), limit);
    for (const socket of idle) socket.destroy();
    assert.equal(await raw(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`, port), 403);
    assert.equal(child.exitCode, null);
  } finally {
    for (const socket of idle) socket.destroy();
    child.kill();
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the inspection worker and the scan helper sit beside the program, which starts them from its folder", () => {
  const folder = path.dirname(process.env.TALLOWBEE_LOOPBACK);
  for (const name of ["tallowbee-inspection-worker", "tallowbee-scan-helper"]) {
    assert.ok(existsSync(path.join(folder, name)), name);
  }
});

test("drive pictures answer under the session's cookie, without a cross-origin header", async () => {
  const picture = await request("/__tallowbee/drive-icon?drive=C%3A&size=24");
  assert.equal(picture.status, 200);
  assert.equal(picture.headers["content-type"], "image/png");
  assert.equal(picture.headers["cache-control"], "private, max-age=3600");
  assert.equal(picture.headers["access-control-allow-origin"], undefined);
  const refused = await request("/__tallowbee/drive-icon?size=24");
  assert.equal(refused.status, 400);
  assert.equal(refused.headers["access-control-allow-origin"], undefined);
  assert.equal((await request("/__tallowbee/drive-icon?drive=C%3A", { withCookie: false })).status, 403);
});

test("a scan of a pinned folder sends its progress in order over the bridge", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "tallowbee-loopback-scan-"));
  try {
    for (let i = 0; i < 20; i++) {
      mkdirSync(path.join(folder, `sub-${i}`));
      for (let j = 0; j < 20; j++) writeFileSync(path.join(folder, `sub-${i}`, `f-${j}`), "x".repeat(j));
    }
    const windowsFolder = "C:" + folder.replaceAll("/", "\\");
    // The bridge serves one page at a time, the newest connection: the refusal test's last
    // upgrade took that place, so the page connects again.
    await page.goto(`${base}/`);
    await page.waitForFunction(() => globalThis.fixtureLoaded === true);

    const outcome = await page.evaluate(async (target) => {
      const bridge = __TALLOWBEE_BRIDGE__;
      const pin = await bridge.invoke("pin_folder", { request: { path: target } });
      const messages = [];
      let ended;
      const end = new Promise((resolve) => (ended = resolve));
      const channel = bridge.openChannel((index, message) => {
        messages.push({ index, status: message.status, files: message.filesDiscovered });
        if (!["queued", "scanning"].includes(message.status)) ended();
      });
      const started = await bridge.invoke("start_scan", {
        request: { target: { kind: "pinnedFolder", pinId: pin.pinId } },
        onProgress: `__CHANNEL__:${channel}`,
      });
      await Promise.race([end, new Promise((resolve) => setTimeout(resolve, 30000))]);

      await bridge.invoke("unpin_folder", { pinId: pin.pinId });
      return { started, messages };
    }, windowsFolder);
    assert.match(outcome.started.scanId, /\S/);
    const { messages } = outcome;
    assert.ok(messages.length > 0, "progress arrived");
    messages.forEach((m, i) => assert.equal(m.index, i, "messages arrive in order, none missing"));
    assert.equal(messages.at(-1).status, "completed");
    assert.equal(messages.at(-1).files, 400);
    for (let i = 1; i < messages.length; i++) {
      assert.ok(messages[i].files >= messages[i - 1].files, "the counts never go back");
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

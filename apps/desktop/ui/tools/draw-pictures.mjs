// Draws the drive pictures and the application icon as PNGs with a transparent background,
// by rendering their vector drawings in headless Chromium. Run it by hand after changing a
// drawing: node tools/draw-pictures.mjs; the PNGs are committed.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const out = join(dirname(fileURLToPath(import.meta.url)), "../src/components/pictures");

const defs = `
  <linearGradient id="metal" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#d9dde2"/><stop offset=".5" stop-color="#a9afb7"/><stop offset="1" stop-color="#7d848d"/>
  </linearGradient>
  <linearGradient id="dark" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#3b4048"/><stop offset="1" stop-color="#15181c"/>
  </linearGradient>
  <radialGradient id="platter" cx=".45" cy=".4" r=".65">
    <stop offset="0" stop-color="#f4f6f8"/><stop offset=".55" stop-color="#b9c0c8"/><stop offset="1" stop-color="#6f7780"/>
  </radialGradient>
  <linearGradient id="pcb" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2f7a52"/><stop offset="1" stop-color="#17472f"/>
  </linearGradient>
  <linearGradient id="chip" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2b2e33"/><stop offset="1" stop-color="#0d0f11"/>
  </linearGradient>
  <linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#f5d37a"/><stop offset="1" stop-color="#b8862b"/>
  </linearGradient>
  <linearGradient id="folderBack" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#e9b640"/><stop offset="1" stop-color="#c98c17"/>
  </linearGradient>
  <linearGradient id="folderFront" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ffd76a"/><stop offset="1" stop-color="#f0ac2a"/>
  </linearGradient>
  <linearGradient id="disc" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#e8f3ff"/><stop offset=".3" stop-color="#c9b8ff"/><stop offset=".55" stop-color="#9fe8d6"/><stop offset=".8" stop-color="#ffe0a8"/><stop offset="1" stop-color="#d0d6de"/>
  </linearGradient>
  <linearGradient id="shine" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff" stop-opacity=".55"/><stop offset=".4" stop-color="#fff" stop-opacity="0"/>
  </linearGradient>
  <filter id="shadow" x="-20%" y="-20%" width="140%" height="150%">
    <feDropShadow dx="0" dy="14" stdDeviation="14" flood-color="#000" flood-opacity=".45"/>
  </filter>`;

const drawings = {
  "hard-drive": `
    <g filter="url(#shadow)">
      <rect x="86" y="56" width="340" height="400" rx="26" fill="url(#metal)"/>
      <rect x="86" y="56" width="340" height="400" rx="26" fill="url(#shine)"/>
      <circle cx="256" cy="226" r="140" fill="url(#platter)" stroke="#5d646d" stroke-width="4"/>
      <circle cx="256" cy="226" r="100" fill="none" stroke="#ffffff" stroke-opacity=".25" stroke-width="2"/>
      <circle cx="256" cy="226" r="62" fill="none" stroke="#ffffff" stroke-opacity=".2" stroke-width="2"/>
      <circle cx="256" cy="226" r="28" fill="#8a919a" stroke="#50575f" stroke-width="4"/>
      <circle cx="256" cy="226" r="10" fill="#c9ced4"/>
      <path d="M368 392 L300 250" stroke="#3c4148" stroke-width="18" stroke-linecap="round"/>
      <circle cx="368" cy="392" r="26" fill="#5d646d" stroke="#2c3036" stroke-width="4"/>
      <rect x="296" y="240" width="14" height="22" rx="4" fill="#2c3036" transform="rotate(-25 303 251)"/>
      ${[110, 402].flatMap((x) => [82, 430].map((y) => `<circle cx="${x}" cy="${y}" r="9" fill="#6b727b" stroke="#4a5057" stroke-width="3"/>`)).join("")}
    </g>`,
  ssd: `
    <g filter="url(#shadow)">
      <rect x="96" y="70" width="320" height="372" rx="24" fill="url(#dark)"/>
      <rect x="96" y="70" width="320" height="372" rx="24" fill="url(#shine)" opacity=".6"/>
      <rect x="128" y="120" width="256" height="160" rx="12" fill="#e9edf1"/>
      <rect x="148" y="146" width="120" height="18" rx="5" fill="#2f6b4f"/>
      <rect x="148" y="182" width="200" height="10" rx="5" fill="#9aa2ab"/>
      <rect x="148" y="204" width="160" height="10" rx="5" fill="#9aa2ab"/>
      <rect x="148" y="240" width="70" height="22" rx="5" fill="#3f9b6e"/>
      <text x="256" y="360" font-family="sans-serif" font-weight="700" font-size="54" fill="#d7dce2" text-anchor="middle" letter-spacing="6">SSD</text>
      <rect x="160" y="408" width="192" height="14" rx="4" fill="#0b0c0e"/>
      ${Array.from({ length: 12 }, (_, i) => `<rect x="${168 + i * 15}" y="410" width="8" height="10" rx="1" fill="url(#gold)"/>`).join("")}
    </g>`,
  nvme: `
    <g filter="url(#shadow)" transform="rotate(-8 256 256)">
      <rect x="60" y="196" width="392" height="120" rx="10" fill="url(#pcb)"/>
      <rect x="60" y="196" width="392" height="120" rx="10" fill="url(#shine)" opacity=".5"/>
      <rect x="60" y="206" width="30" height="100" fill="url(#gold)"/>
      ${Array.from({ length: 9 }, (_, i) => `<rect x="60" y="${210 + i * 11}" width="30" height="5" fill="#7a5a18" opacity=".5"/>`).join("")}
      <rect x="112" y="220" width="76" height="72" rx="6" fill="url(#chip)"/>
      <rect x="206" y="216" width="96" height="80" rx="6" fill="url(#chip)"/>
      <rect x="318" y="216" width="96" height="80" rx="6" fill="url(#chip)"/>
      <text x="254" y="262" font-family="sans-serif" font-weight="700" font-size="22" fill="#8c939b" text-anchor="middle">NVMe</text>
      <circle cx="436" cy="256" r="11" fill="#0f2d1f" stroke="url(#gold)" stroke-width="5"/>
      <rect x="120" y="228" width="60" height="6" rx="3" fill="#4b5058"/>
    </g>`,
  removable: `
    <g filter="url(#shadow)" transform="rotate(-30 256 256)">
      <rect x="214" y="58" width="84" height="96" rx="8" fill="url(#metal)"/>
      <rect x="232" y="80" width="18" height="18" fill="#3a3f46"/><rect x="262" y="80" width="18" height="18" fill="#3a3f46"/>
      <rect x="170" y="148" width="172" height="300" rx="40" fill="#2f6b4f"/>
      <rect x="170" y="148" width="172" height="300" rx="40" fill="url(#shine)"/>
      <rect x="196" y="190" width="120" height="160" rx="16" fill="#245a41"/>
      <circle cx="256" cy="400" r="16" fill="#1b4431" stroke="#3f9b6e" stroke-width="4"/>
      <circle cx="256" cy="226" r="7" fill="#9ef0c4"/>
    </g>`,
  network: `
    <g filter="url(#shadow)">
      <rect x="86" y="96" width="340" height="210" rx="24" fill="url(#metal)"/>
      <rect x="86" y="96" width="340" height="210" rx="24" fill="url(#shine)"/>
      <rect x="116" y="132" width="280" height="56" rx="10" fill="url(#dark)"/>
      <rect x="116" y="208" width="280" height="56" rx="10" fill="url(#dark)"/>
      <circle cx="370" cy="160" r="8" fill="#6cf0a6"/><circle cx="370" cy="236" r="8" fill="#6cb2e0"/>
      <rect x="140" y="154" width="130" height="12" rx="6" fill="#5a616a"/><rect x="140" y="230" width="130" height="12" rx="6" fill="#5a616a"/>
      <rect x="244" y="306" width="24" height="70" fill="#6b727b"/>
      <rect x="106" y="372" width="300" height="20" rx="10" fill="#6b727b"/>
      <rect x="216" y="352" width="80" height="60" rx="12" fill="url(#dark)" stroke="#8a919a" stroke-width="4"/>
      <circle cx="256" cy="382" r="10" fill="#6cb2e0"/>
    </g>`,
  "cd-rom": `
    <g filter="url(#shadow)">
      <rect x="60" y="250" width="392" height="150" rx="20" fill="url(#dark)"/>
      <rect x="60" y="250" width="392" height="150" rx="20" fill="url(#shine)" opacity=".5"/>
      <rect x="88" y="330" width="250" height="10" rx="5" fill="#0b0c0e"/>
      <rect x="382" y="344" width="40" height="18" rx="6" fill="#5a616a"/>
      <circle cx="402" cy="300" r="7" fill="#6cf0a6"/>
      <circle cx="236" cy="212" r="150" fill="url(#disc)" stroke="#aeb6bf" stroke-width="3"/>
      <circle cx="236" cy="212" r="150" fill="url(#shine)"/>
      <circle cx="236" cy="212" r="52" fill="#d5dbe2" stroke="#9aa2ab" stroke-width="3"/>
      <circle cx="236" cy="212" r="20" fill="#1a1d21" stroke="#aeb6bf" stroke-width="3"/>
    </g>`,
  "ram-disk": `
    <g filter="url(#shadow)">
      <rect x="48" y="176" width="416" height="150" rx="10" fill="url(#pcb)"/>
      <rect x="48" y="176" width="416" height="150" rx="10" fill="url(#shine)" opacity=".5"/>
      ${Array.from({ length: 8 }, (_, i) => `<rect x="${70 + i * 48}" y="200" width="38" height="72" rx="4" fill="url(#chip)"/>`).join("")}
      <rect x="48" y="300" width="416" height="26" fill="url(#gold)"/>
      ${Array.from({ length: 34 }, (_, i) => `<rect x="${54 + i * 12}" y="300" width="4" height="26" fill="#7a5a18" opacity=".55"/>`).join("")}
      <rect x="246" y="296" width="14" height="32" fill="#0b0c0e" opacity="0"/>
      <path d="M244 326 v-22 h20 v22 z" fill="#17472f"/>
      <text x="256" y="160" font-family="sans-serif" font-weight="700" font-size="44" fill="#3f9b6e" text-anchor="middle" letter-spacing="4">RAM</text>
    </g>`,
  unknown: `
    <g filter="url(#shadow)">
      <rect x="96" y="96" width="320" height="320" rx="34" fill="url(#metal)"/>
      <rect x="96" y="96" width="320" height="320" rx="34" fill="url(#shine)"/>
      <rect x="126" y="126" width="260" height="260" rx="22" fill="url(#dark)"/>
      <text x="256" y="320" font-family="sans-serif" font-weight="700" font-size="180" fill="#9aa2ab" text-anchor="middle">?</text>
    </g>`,
  folder: `
    <g filter="url(#shadow)">
      <path d="M64 120 a24 24 0 0 1 24 -24 h112 l36 40 h188 a24 24 0 0 1 24 24 v248 a24 24 0 0 1 -24 24 h-336 a24 24 0 0 1 -24 -24 z" fill="url(#folderBack)"/>
      <rect x="92" y="150" width="328" height="80" rx="8" fill="#fffaf0"/>
      <rect x="84" y="166" width="344" height="70" rx="8" fill="#f3ead7"/>
      <path d="M52 196 a22 22 0 0 1 22 -22 h364 a22 22 0 0 1 22 22 l-16 212 a24 24 0 0 1 -24 22 h-328 a24 24 0 0 1 -24 -22 z" fill="url(#folderFront)"/>
      <path d="M52 196 a22 22 0 0 1 22 -22 h364 a22 22 0 0 1 22 22 l-4 52 h-400 z" fill="#fff" opacity=".22"/>
    </g>`,
};

const icon = `
  <svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
    <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4fb383"/><stop offset="1" stop-color="#2f6b4f"/></linearGradient></defs>
    <circle cx="16" cy="16" r="13" fill="none" stroke="url(#g)" stroke-width="6" stroke-dasharray="52 30" transform="rotate(-90 16 16)"/>
    <circle cx="16" cy="16" r="13" fill="none" stroke="#e0980f" stroke-width="6" stroke-dasharray="14 68" stroke-dashoffset="-56" transform="rotate(-90 16 16)"/>
    <circle cx="16" cy="16" r="5" fill="#f5f5f5"/>
  </svg>`;

const userDataDir = mkdtempSync(join(tmpdir(), "tallowbee-draw-"));
const browser = await chromium.launchPersistentContext(userDataDir, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage();
  const shoot = async (name, svg, size) => {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
    await page.screenshot({ path: join(out, `${name}.png`), omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
  };
  for (const [name, body] of Object.entries(drawings)) {
    await shoot(name, `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512"><defs>${defs}</defs>${body}</svg>`, 512);
  }
  await shoot("app-icon", icon, 32);
} finally {
  await browser.close();
  rmSync(userDataDir, { recursive: true, force: true });
}

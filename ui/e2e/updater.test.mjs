// The updater against a local HTTPS server with a certificate made here: a release whose
// archive was changed after signing is refused, a signed one is offered, installed into
// the folder korvane runs from and started in its place.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import crypto from 'node:crypto';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { buildDir, korvaneBin, startKorvane, waitInPage } from './harness.mjs';

const work = mkdtempSync(path.join(os.tmpdir(), 'korvane-update-'));
const installDir = path.join(work, 'install');
let server;
let k;
let served = {};

// A minisign key and signatures in minisign's own format (Ed25519 over the BLAKE2b-512
// of the file, and over the signature and trusted comment).
const keyId = crypto.randomBytes(8);
const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
const rawPublic = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
const b64 = (b) => Buffer.from(b).toString('base64');
const pubkey = b64(`untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]))}\n`);
function sign(data) {
  const digest = crypto.createHash('blake2b512').update(data).digest();
  const signature = crypto.sign(null, digest, privateKey);
  const comment = 'timestamp:1	file:korvane.tar.gz';
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
  return b64(
    `untrusted comment: signature\n${b64(Buffer.concat([Buffer.from('ED'), keyId, signature]))}\ntrusted comment: ${comment}\n${b64(global)}\n`,
  );
}

// The new korvane is a script that notes how it was started, so the restart shows.
const marker = path.join(work, 'restarted');
const newKorvane = `#!/bin/sh\necho "$@" > '${marker}'\n`;
function releaseArchive() {
  const dir = path.join(work, 'release');
  execFileSync('mkdir', ['-p', dir]);
  writeFileSync(path.join(dir, 'korvane'), newKorvane, { mode: 0o755 });
  writeFileSync(path.join(dir, 'korvane-mcp'), 'new mcp\n', { mode: 0o755 });
  execFileSync('tar', ['-czf', path.join(work, 'korvane.tar.gz'), '-C', dir, 'korvane', 'korvane-mcp']);
  return readFileSync(path.join(work, 'korvane.tar.gz'));
}

function serve(archive, signature) {
  const port = server.address().port;
  served = {
    '/latest.json': JSON.stringify({
      version: '0.41.0',
      notes: '速くなった｜起動が半分に・署名つき',
      pub_date: '2026-12-17T00:00:00Z',
      platforms: { [`linux-${os.machine()}`]: { url: `https://127.0.0.1:${port}/korvane.tar.gz`, signature } },
    }),
    '/korvane.tar.gz': archive,
  };
}

before(async () => {
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', path.join(work, 'key.pem'), '-out', path.join(work, 'cert.pem'),
  ], { stdio: 'ignore' });
  server = https.createServer({ key: readFileSync(path.join(work, 'key.pem')), cert: readFileSync(path.join(work, 'cert.pem')) }, (req, res) => {
    const body = served[req.url];
    res.writeHead(body === undefined ? 404 : 200);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  execFileSync('mkdir', ['-p', installDir]);
  copyFileSync(korvaneBin, path.join(installDir, 'korvane'));
  copyFileSync(path.join(buildDir, 'korvane_mcp'), path.join(installDir, 'korvane-mcp'));
  execFileSync('chmod', ['755', path.join(installDir, 'korvane'), path.join(installDir, 'korvane-mcp')]);
});

after(async () => {
  await k?.stop();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const dialogText = (browser) => browser.execute(() => document.querySelector('.updater')?.textContent ?? '');

test('a tampered release is refused and a signed one installed and started', async () => {
  const archive = releaseArchive();
  const signature = sign(archive);
  const tampered = Buffer.from(archive);
  tampered[tampered.length - 5] ^= 0xff;
  serve(tampered, signature);
  k = await startKorvane({
    bin: path.join(installDir, 'korvane'),
    env: () => ({
      KORVANE_UPDATE_ENDPOINT: `https://127.0.0.1:${server.address().port}/latest.json`,
      KORVANE_UPDATE_PUBKEY: pubkey,
      KORVANE_UPDATE_CA: path.join(work, 'cert.pem'),
    }),
  });
  const { browser } = k;

  // The root's first check finds the release and opens the dialog with its notes.
  await waitInPage(browser, () => document.querySelector('.updater')?.textContent.includes('新バージョン 0.41.0 が使えます'), 'the offer', 20_000);
  assert.match(await dialogText(browser), /速くなった起動が半分に署名つき/);
  assert.equal(await browser.execute(() => document.querySelector('.update-link')?.textContent), '↑ 0.41.0');

  await (await browser.$('.upd-install')).click();
  await waitInPage(browser, () => document.querySelector('.upd-error')?.textContent, 'the refusal', 20_000);
  assert.equal(await browser.execute(() => document.querySelector('.upd-error').textContent), "エラー: the update's signature does not match");
  assert.equal(readFileSync(path.join(installDir, 'korvane-mcp')).length, readFileSync(path.join(buildDir, 'korvane_mcp')).length);
  assert.deepEqual(execFileSync('ls', ['-A', installDir], { encoding: 'utf8' }).split('\n').filter(Boolean), ['korvane', 'korvane-mcp']);

  // The signed archive as published: checked again, installed, and the new program runs.
  serve(archive, signature);
  await (await browser.$('.upd-check')).click();
  await waitInPage(browser, () => !!document.querySelector('.upd-install'), 'the offer again', 20_000);
  await (await browser.$('.upd-install')).click();
  await browser.waitUntil(() => existsSync(marker), { timeout: 20_000, timeoutMsg: `the new korvane never ran; log:\n${k.log()}` });
  assert.equal(readFileSync(marker, 'utf8'), '--automation\n');
  assert.equal(readFileSync(path.join(installDir, 'korvane'), 'utf8'), newKorvane);
  assert.equal(readFileSync(path.join(installDir, 'korvane-mcp'), 'utf8'), 'new mcp\n');
});

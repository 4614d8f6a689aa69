// Database signatures in minisign's format, checked as `camwarn` checks
// them: the signature ('ED') is Ed25519 over the BLAKE2b-512 hash of the
// file, and the global signature Ed25519 over that signature followed by
// the trusted comment.  All cryptography is libsodium's (libsodium-wrappers).
//
//   const key = Minisign.parsePublicKey(text);       // a .pub file, or its base64 line
//   const v = Minisign.verify(sodium, bytes, signatureText, key);
//   // {trustedComment, signedAt (Date or null), keyId}; throws Error(reason)
//
// A reason says why, in camwarn's words: no signature, another key, the
// file changed since it was signed, the trusted comment edited.
(function (root) {
  'use strict';

  const UNTRUSTED = 'untrusted comment: ';
  const TRUSTED = 'trusted comment: ';

  function fromBase64(text, what) {
    const t = text.trim();
    if (!/^[A-Za-z0-9+/]+={0,2}$/.test(t)) throw new Error(`${what} is not base64`);
    const raw = typeof atob === 'function' ? atob(t) : Buffer.from(t, 'base64').toString('binary');
    return Uint8Array.from(raw, (c) => c.charCodeAt(0));
  }

  // minisign prints a key id as its 8 bytes read as a little-endian number.
  function keyIdText(id) {
    let s = '';
    for (let i = 7; i >= 0; --i) s += id[i].toString(16).padStart(2, '0');
    return s.toUpperCase();
  }

  function lines(text) {
    return String(text).replace(/\r\n/g, '\n').split('\n');
  }

  // A public key: the whole .pub file (comment line, key line) or the key
  // line alone.  Returns {id, key, idText}.
  function parsePublicKey(text) {
    const ls = lines(text).map((l) => l.trim()).filter((l) => l !== '');
    if (ls.length === 0) throw new Error('no public key given');
    const line = ls[0].startsWith(UNTRUSTED) ? ls[1] : ls[0];
    if (!line) throw new Error('the public key file has no key line');
    const raw = fromBase64(line, 'the public key');
    if (raw.length !== 42) throw new Error(`the public key is ${raw.length} bytes, a minisign key is 42`);
    if (raw[0] !== 0x45 || raw[1] !== 0x64) throw new Error("not a minisign public key: its algorithm is not 'Ed'");
    const id = raw.slice(2, 10);
    return { id, key: raw.slice(10, 42), idText: keyIdText(id) };
  }

  function parseSignature(text) {
    const ls = lines(text);
    if (ls.length < 4 || !ls[0].startsWith(UNTRUSTED) || !ls[2].startsWith(TRUSTED))
      throw new Error('the signature file is not a minisign signature (four lines: comment, signature, ' +
                      'trusted comment, global signature)');
    const raw = fromBase64(ls[1], 'the signature');
    if (raw.length !== 74) throw new Error(`the signature is ${raw.length} bytes, a minisign signature is 74`);
    const alg = String.fromCharCode(raw[0], raw[1]);
    if (alg === 'Ed')
      throw new Error("a legacy signature of the whole file ('Ed'); only prehashed signatures ('ED') are accepted");
    if (alg !== 'ED') throw new Error("the signature's algorithm is not 'ED' (Ed25519 of the BLAKE2b-512 hash)");
    const global = fromBase64(ls[3], 'the global signature');
    if (global.length !== 64) throw new Error('the global signature is not 64 bytes');
    return { keyId: raw.slice(2, 10), signature: raw.slice(10, 74), trustedComment: ls[2].slice(TRUSTED.length),
             global };
  }

  // When the database was signed, as its trusted comment says (covered by
  // the signature): camwarn's `built:2026-12-13T05:10:00Z`, or minisign's
  // own `timestamp:SECONDS`.  null when it says neither.
  function signedAt(comment) {
    const built = /(?:^|\s)built:(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)(?:\s|$)/.exec(comment);
    if (built) return new Date(built[1]);
    const stamp = /(?:^|\s)timestamp:(\d{1,12})(?:\s|$)/.exec(comment);
    if (stamp) return new Date(Number(stamp[1]) * 1000);
    return null;
  }

  function sameBytes(a, b) {
    return a.length === b.length && a.every((x, i) => x === b[i]);
  }

  // Checks bytes against a signature's text and a key from parsePublicKey.
  function verify(sodium, bytes, signatureText, key) {
    if (signatureText === null || signatureText === undefined || String(signatureText).trim() === '')
      throw new Error('no signature: the database comes without its .minisig');
    const s = parseSignature(signatureText);
    if (!sameBytes(s.keyId, key.id))
      throw new Error(`signed by key ${keyIdText(s.keyId)}, which is not the trusted key (trusted: ${key.idText})`);
    const digest = sodium.crypto_generichash(64, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
    if (!sodium.crypto_sign_verify_detached(s.signature, digest, key.key))
      throw new Error(`the signature by key ${keyIdText(s.keyId)} does not match the file: the file was changed ` +
                      "after signing, or the signature is another file's");
    const comment = new TextEncoder().encode(s.trustedComment);
    const signed = new Uint8Array(64 + comment.length);
    signed.set(s.signature, 0);
    signed.set(comment, 64);
    if (!sodium.crypto_sign_verify_detached(s.global, signed, key.key))
      throw new Error('the trusted comment was changed after signing');
    return { trustedComment: s.trustedComment, signedAt: signedAt(s.trustedComment), keyId: keyIdText(s.keyId) };
  }

  const api = { parsePublicKey, parseSignature, verify, signedAt, keyIdText };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.Minisign = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);

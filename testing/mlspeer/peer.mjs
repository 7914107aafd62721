// A ts-mls member for the MLS interoperability tests. One JSON request per line on
// standard input, one JSON answer per line on standard output; bytes travel as hex.
// Answers carry "error" when a request fails, and the peer keeps going.
import { createInterface } from "node:readline";
import {
  createApplicationMessage, createCommit, createGroup, joinGroup, processMessage,
  getCiphersuiteImpl, getCiphersuiteFromName, defaultCapabilities, defaultLifetime,
  emptyPskIndex, generateKeyPackage, generateKeyPackageWithKey, encodeMlsMessage, decodeMlsMessage,
  acceptAll,
} from "ts-mls";
import { CipherSuite, Aes128Gcm, DhkemX25519HkdfSha256, HkdfSha256 } from "@hpke/core";

const impl = await getCiphersuiteImpl(
  getCiphersuiteFromName("MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"));
const hex = (b) => Buffer.from(b).toString("hex");
const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));
const decode = (h) => decodeMlsMessage(bytes(h), 0)[0];

let own = null;    // the key package this member joins with
let group = null;  // ClientState

const ops = {
  async hpke_seal({ pub, info, aad, plaintext, ekm }) {
    const suite = new CipherSuite({
      kem: new DhkemX25519HkdfSha256(), kdf: new HkdfSha256(), aead: new Aes128Gcm() });
    const recipientPublicKey = await suite.kem.deserializePublicKey(bytes(pub).buffer);
    const ekmPair = await suite.kem.deriveKeyPair(bytes(ekm).buffer);
    const sender = await suite.createSenderContext({
      recipientPublicKey, info: bytes(info).buffer, ekm: ekmPair });
    const ct = await sender.seal(bytes(plaintext).buffer, bytes(aad).buffer);
    return { enc: hex(new Uint8Array(sender.enc)), ciphertext: hex(new Uint8Array(ct)) };
  },
  async key_package({ identity }) {
    const credential = { credentialType: "basic", identity: bytes(identity) };
    own = await generateKeyPackage(credential, defaultCapabilities(), defaultLifetime, [], impl);
    return { key_package: hex(encodeMlsMessage({
      keyPackage: own.publicPackage, wireformat: "mls_key_package", version: "mls10" })) };
  },
  // A key package whose leaf signs with the given Ed25519 seed, so that a certificate made
  // for that key can travel in its credential.
  async key_package_with_key({ identity, seed, public_key }) {
    const credential = { credentialType: "basic", identity: bytes(identity) };
    // The signature implementation keeps either the bare seed or its PKCS#8 form.
    const sample = await impl.signature.keygen();
    const pkcs8 = bytes("302e020100300506032b657004220420");
    const signKey = sample.signKey.length === 48
      ? new Uint8Array([...pkcs8, ...bytes(seed)]) : bytes(seed);
    own = await generateKeyPackageWithKey(credential, defaultCapabilities(), defaultLifetime, [],
      { signKey, publicKey: bytes(public_key) }, impl);
    return { key_package: hex(encodeMlsMessage({
      keyPackage: own.publicPackage, wireformat: "mls_key_package", version: "mls10" })) };
  },
  async create({ group_id }) {
    group = await createGroup(bytes(group_id), own.publicPackage, own.privatePackage, [], impl);
    return {};
  },
  async join({ welcome }) {
    const m = decode(welcome);
    group = await joinGroup(m.welcome, own.publicPackage, own.privatePackage, emptyPskIndex, impl);
    return { leaf: group.privatePath.leafIndex };
  },
  async commit({ add = [], remove = [] }) {
    const proposals = [
      ...add.map((k) => ({ proposalType: "add", add: { keyPackage: decode(k).keyPackage } })),
      ...remove.map((leaf) => ({ proposalType: "remove", remove: { removed: leaf } })),
    ];
    const r = await createCommit({ state: group, cipherSuite: impl },
      { extraProposals: proposals, ratchetTreeExtension: true, wireAsPublicMessage: true });
    group = r.newState;
    const out = { commit: hex(encodeMlsMessage(r.commit)) };
    if (r.welcome) {
      out.welcome = hex(encodeMlsMessage({
        welcome: r.welcome, wireformat: "mls_welcome", version: "mls10" }));
    }
    const path = r.commit.publicMessage?.content?.commit?.path;
    out.has_path = path !== undefined && path !== null;
    return out;
  },
  async send({ data }) {
    const r = await createApplicationMessage(group, bytes(data), impl);
    group = r.newState;
    return { message: hex(encodeMlsMessage({
      privateMessage: r.privateMessage, wireformat: "mls_private_message", version: "mls10" })) };
  },
  async process({ message }) {
    const r = await processMessage(decode(message), group, emptyPskIndex, acceptAll, impl);
    group = r.newState;
    return r.kind === "applicationMessage" ? { data: hex(r.message) } : { epoch: String(group.groupContext.epoch) };
  },
  // Timings of ts-mls alone, in seconds, for the benchmarks.
  async bench_add({ members }) {
    const cred = (n) => ({ credentialType: "basic", identity: new TextEncoder().encode(n) });
    const creator = await generateKeyPackage(cred("c"), defaultCapabilities(), defaultLifetime, [], impl);
    const others = [];
    for (let i = 0; i < members; ++i) {
      const kp = await generateKeyPackage(cred("m" + i), defaultCapabilities(), defaultLifetime, [], impl);
      others.push(encodeMlsMessage({ keyPackage: kp.publicPackage, wireformat: "mls_key_package", version: "mls10" }));
    }
    const start = process.hrtime.bigint();
    const state = await createGroup(new Uint8Array([1]), creator.publicPackage, creator.privatePackage, [], impl);
    const proposals = others.map((k) => ({ proposalType: "add",
      add: { keyPackage: decodeMlsMessage(k, 0)[0].keyPackage } }));
    const r = await createCommit({ state, cipherSuite: impl },
      { extraProposals: proposals, ratchetTreeExtension: true });
    encodeMlsMessage({ welcome: r.welcome, wireformat: "mls_welcome", version: "mls10" });
    return { seconds: Number(process.hrtime.bigint() - start) / 1e9 };
  },
  async bench_messages({ count, size }) {
    const cred = (n) => ({ credentialType: "basic", identity: new TextEncoder().encode(n) });
    const a = await generateKeyPackage(cred("a"), defaultCapabilities(), defaultLifetime, [], impl);
    const b = await generateKeyPackage(cred("b"), defaultCapabilities(), defaultLifetime, [], impl);
    let ga = await createGroup(new Uint8Array([2]), a.publicPackage, a.privatePackage, [], impl);
    const r = await createCommit({ state: ga, cipherSuite: impl },
      { extraProposals: [{ proposalType: "add", add: { keyPackage: b.publicPackage } }], ratchetTreeExtension: true });
    ga = r.newState;
    let gb = await joinGroup(r.welcome, b.publicPackage, b.privatePackage, emptyPskIndex, impl);
    const data = new Uint8Array(size).fill(7);
    const start = process.hrtime.bigint();
    for (let i = 0; i < count; ++i) {
      const sent = await createApplicationMessage(ga, data, impl);
      ga = sent.newState;
      const bytesOut = encodeMlsMessage({ privateMessage: sent.privateMessage, wireformat: "mls_private_message", version: "mls10" });
      const got = await processMessage(decodeMlsMessage(bytesOut, 0)[0], gb, emptyPskIndex, acceptAll, impl);
      gb = got.newState;
    }
    return { seconds: Number(process.hrtime.bigint() - start) / 1e9 };
  },
  async state() {
    return { epoch: String(group.groupContext.epoch),
             epoch_authenticator: hex(group.keySchedule.epochAuthenticator),
             leaf: group.privatePath.leafIndex };
  },
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    const request = JSON.parse(line);
    answer = await ops[request.op](request);
  } catch (e) {
    answer = { error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}

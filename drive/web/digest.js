// The digests a store verifies of an upload's body, for browsers' crypto offers neither: CRC-32C
// (the drive's own store, x-amz-checksum-crc32c) and MD5 (S3 stores, Content-MD5). Both take the
// bytes in pieces, so that a part is read as a stream and never held whole.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let crc = i;
    for (let bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >>> 1) ^ 0x82f63b78 : crc >>> 1;
    table[i] = crc >>> 0;
  }
  return table;
})();

export class Crc32c {
  constructor() {
    this.crc = 0xffffffff;
  }
  update(bytes) {
    let crc = this.crc;
    for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    this.crc = crc;
  }
  // The four bytes, most significant first, as the header carries them.
  digest() {
    const crc = (this.crc ^ 0xffffffff) >>> 0;
    return new Uint8Array([crc >>> 24, (crc >>> 16) & 0xff, (crc >>> 8) & 0xff, crc & 0xff]);
  }
}

// RFC 1321.
const SHIFTS = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const SINES = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) >>> 0);

export class Md5 {
  constructor() {
    this.state = new Uint32Array([0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]);
    this.block = new Uint8Array(64);
    this.filled = 0;
    this.length = 0; // bytes taken so far
  }
  update(bytes) {
    this.length += bytes.length;
    let i = 0;
    while (i < bytes.length) {
      const take = Math.min(64 - this.filled, bytes.length - i);
      this.block.set(bytes.subarray(i, i + take), this.filled);
      this.filled += take;
      i += take;
      if (this.filled === 64) {
        this.compress();
        this.filled = 0;
      }
    }
  }
  digest() {
    const bits = this.length * 8;
    const padding = new Uint8Array(((this.filled < 56 ? 56 : 120) - this.filled) + 8);
    padding[0] = 0x80;
    const view = new DataView(padding.buffer);
    view.setUint32(padding.length - 8, bits >>> 0, true);
    view.setUint32(padding.length - 4, Math.floor(bits / 2 ** 32), true);
    this.update(padding);
    const out = new Uint8Array(16);
    const outView = new DataView(out.buffer);
    this.state.forEach((word, k) => outView.setUint32(4 * k, word, true));
    return out;
  }
  compress() {
    const words = new DataView(this.block.buffer);
    let [a, b, c, d] = this.state;
    for (let i = 0; i < 64; i++) {
      let f;
      let g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const sum = (a + f + SINES[i] + words.getUint32(4 * g, true)) >>> 0;
      const shift = SHIFTS[(i >> 4) * 4 + (i % 4)];
      a = d;
      d = c;
      c = b;
      b = (b + ((sum << shift) | (sum >>> (32 - shift)))) >>> 0;
    }
    this.state[0] += a;
    this.state[1] += b;
    this.state[2] += c;
    this.state[3] += d;
  }
}

export function base64(bytes) {
  return btoa(String.fromCharCode(...bytes));
}

export function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The header ([name, value]) that carries the digest the drive named for a body ("crc32c" or
// "md5"), read from the blob as a stream; null for a digest it did not name.
export async function digestHeader(kind, blob) {
  const digest = kind === "crc32c" ? new Crc32c() : kind === "md5" ? new Md5() : null;
  if (!digest) return null;
  const reader = blob.stream().getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      digest.update(value);
    }
  } finally {
    reader.releaseLock();
  }
  const value = base64(digest.digest());
  return kind === "crc32c" ? ["x-amz-checksum-crc32c", value] : ["Content-MD5", value];
}

// The ETag stores give an object made of parts: the MD5 of the parts' MD5s, "-" and how many
// there are; null when an ETag is not an MD5 in hexadecimal.
export function multipartEtag(partEtags) {
  const digest = new Md5();
  for (const quoted of partEtags) {
    const text = quoted.replace(/^"|"$/g, "");
    if (!/^[0-9a-fA-F]{32}$/.test(text)) return null;
    digest.update(Uint8Array.from(text.match(/../g), (pair) => parseInt(pair, 16)));
  }
  return hex(digest.digest()) + "-" + partEtags.length;
}

// QR codes for short texts such as the LAN address: byte mode, error correction level M,
// versions 1 to 10 (up to 213 bytes of UTF-8), the mask chosen by the standard's penalty score.

export type Modules = boolean[][]; // [y][x], true is dark

const MAX_VERSION = 10;
// Level M, by version (index 0 unused): error correction codewords per block, and blocks.
const ECC_PER_BLOCK = [0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26];
const BLOCKS = [0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5];
const LEVEL_M_BITS = 0;

// ---- Galois field GF(2^8) with the polynomial 0x11D, and Reed–Solomon ----

function gf_multiply(x: number, y: number): number {
  let z = 0;
  for (let i = 7; i >= 0; i--) {
    z = (z << 1) ^ ((z >>> 7) * 0x11d);
    z ^= ((y >>> i) & 1) * x;
  }
  return z & 0xff;
}

function rs_divisor(degree: number): number[] {
  const result = new Array<number>(degree - 1).fill(0);
  result.push(1);
  let root = 1;
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < result.length; j++) {
      result[j] = gf_multiply(result[j], root);
      if (j + 1 < result.length) result[j] ^= result[j + 1];
    }
    root = gf_multiply(root, 0x02);
  }
  return result;
}

export function rs_remainder(data: readonly number[], degree: number): number[] {
  const divisor = rs_divisor(degree);
  const result = new Array<number>(degree).fill(0);
  for (const b of data) {
    const factor = b ^ (result.shift() as number);
    result.push(0);
    divisor.forEach((coef, i) => (result[i] ^= gf_multiply(coef, factor)));
  }
  return result;
}

// ---- Sizes ----

const size_of = (version: number) => version * 4 + 17;

function raw_data_modules(version: number): number {
  let n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const align = Math.floor(version / 7) + 2;
    n -= (25 * align - 10) * align - 55;
    if (version >= 7) n -= 36;
  }
  return n;
}

const data_codewords = (v: number) => Math.floor(raw_data_modules(v) / 8) - ECC_PER_BLOCK[v] * BLOCKS[v];

function alignment_positions(version: number): number[] {
  if (version === 1) return [];
  const count = Math.floor(version / 7) + 2;
  const step = Math.ceil((version * 4 + 4) / (count * 2 - 2)) * 2;
  const result = [6];
  for (let pos = size_of(version) - 7; result.length < count; pos -= step) result.splice(1, 0, pos);
  return result;
}

// ---- Data ----

function data_bits(bytes: Uint8Array, version: number): number[] {
  const bits: number[] = [];
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4); // byte mode
  put(bytes.length, version <= 9 ? 8 : 16);
  for (const b of bytes) put(b, 8);
  const capacity = data_codewords(version) * 8;
  put(0, Math.min(4, capacity - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  for (let pad = 0xec; bits.length < capacity; pad ^= 0xec ^ 0x11) put(pad, 8);
  return bits;
}

function to_codewords(bits: number[]): number[] {
  const out: number[] = [];
  for (let i = 0; i < bits.length; i += 8) out.push(bits.slice(i, i + 8).reduce((b, bit) => (b << 1) | bit, 0));
  return out;
}

// Splits the data into blocks, adds each block's error correction, and interleaves them.
function with_error_correction(data: number[], version: number): number[] {
  const blocks = BLOCKS[version];
  const ecc = ECC_PER_BLOCK[version];
  const raw = Math.floor(raw_data_modules(version) / 8);
  const short_blocks = blocks - (raw % blocks);
  const short_len = Math.floor(raw / blocks);
  const all: number[][] = [];
  for (let i = 0, k = 0; i < blocks; i++) {
    const block = data.slice(k, k + short_len - ecc + (i < short_blocks ? 0 : 1));
    k += block.length;
    const check = rs_remainder(block, ecc);
    if (i < short_blocks) block.push(0); // a gap, skipped when interleaving
    all.push(block.concat(check));
  }
  const result: number[] = [];
  for (let i = 0; i < all[0].length; i++)
    all.forEach((block, j) => {
      if (i !== short_len - ecc || j >= short_blocks) result.push(block[i]);
    });
  return result;
}

// ---- The symbol ----

class Matrix {
  readonly size: number;
  readonly dark: Modules;
  readonly fixed: boolean[][];

  constructor(readonly version: number) {
    this.size = size_of(version);
    this.dark = Array.from({ length: this.size }, () => new Array<boolean>(this.size).fill(false));
    this.fixed = Array.from({ length: this.size }, () => new Array<boolean>(this.size).fill(false));
    this.draw_function_patterns();
  }

  set(x: number, y: number, dark: boolean): void {
    this.dark[y][x] = dark;
    this.fixed[y][x] = true;
  }

  private draw_function_patterns(): void {
    const { size } = this;
    for (let i = 0; i < size; i++) {
      this.set(6, i, i % 2 === 0);
      this.set(i, 6, i % 2 === 0);
    }
    for (const [x, y] of [
      [3, 3],
      [size - 4, 3],
      [3, size - 4],
    ])
      this.square(x, y, 4, (d) => d !== 2 && d !== 4);
    const pos = alignment_positions(this.version);
    const last = pos.length - 1;
    pos.forEach((x, i) =>
      pos.forEach((y, j) => {
        const under_finder = (i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0);
        if (!under_finder) this.square(x, y, 2, (d) => d !== 1);
      }),
    );
    this.draw_format(0); // reserves the area; drawn for real once the mask is chosen
    this.draw_version();
  }

  // The square of the given radius around a centre, dark where `dark` says for its ring.
  private square(cx: number, cy: number, radius: number, dark: (ring: number) => boolean): void {
    for (let dy = -radius; dy <= radius; dy++)
      for (let dx = -radius; dx <= radius; dx++) {
        const x = cx + dx;
        const y = cy + dy;
        if (x >= 0 && x < this.size && y >= 0 && y < this.size) this.set(x, y, dark(Math.max(Math.abs(dx), Math.abs(dy))));
      }
  }

  draw_format(mask: number): void {
    const bits = format_bits(mask);
    const bit = (i: number) => ((bits >>> i) & 1) !== 0;
    const { size } = this;
    for (let i = 0; i <= 5; i++) this.set(8, i, bit(i));
    this.set(8, 7, bit(6));
    this.set(8, 8, bit(7));
    this.set(7, 8, bit(8));
    for (let i = 9; i < 15; i++) this.set(14 - i, 8, bit(i));
    for (let i = 0; i < 8; i++) this.set(size - 1 - i, 8, bit(i));
    for (let i = 8; i < 15; i++) this.set(8, size - 15 + i, bit(i));
    this.set(8, size - 8, true);
  }

  private draw_version(): void {
    if (this.version < 7) return;
    let rem = this.version;
    for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
    const bits = (this.version << 12) | rem;
    for (let i = 0; i < 18; i++) {
      const dark = ((bits >>> i) & 1) !== 0;
      const a = this.size - 11 + (i % 3);
      const b = Math.floor(i / 3);
      this.set(a, b, dark);
      this.set(b, a, dark);
    }
  }

  // Places the codewords in the two-column zigzag, from the bottom right.
  draw_codewords(codewords: number[]): void {
    const { size } = this;
    let i = 0;
    for (let right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let vert = 0; vert < size; vert++)
        for (let j = 0; j < 2; j++) {
          const x = right - j;
          const upward = ((right + 1) & 2) === 0;
          const y = upward ? size - 1 - vert : vert;
          if (!this.fixed[y][x] && i < codewords.length * 8) {
            this.dark[y][x] = ((codewords[i >>> 3] >>> (7 - (i & 7))) & 1) !== 0;
            i++;
          }
        }
    }
  }

  // Applying a mask twice takes it off again.
  apply_mask(mask: number): void {
    for (let y = 0; y < this.size; y++)
      for (let x = 0; x < this.size; x++) if (!this.fixed[y][x] && MASKS[mask](x, y)) this.dark[y][x] = !this.dark[y][x];
  }
}

const MASKS: ((x: number, y: number) => boolean)[] = [
  (x, y) => (x + y) % 2 === 0,
  (_, y) => y % 2 === 0,
  (x) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0,
  (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
  (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
  (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
];

export function format_bits(mask: number): number {
  const data = (LEVEL_M_BITS << 3) | mask;
  let rem = data;
  for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
  return ((data << 10) | rem) ^ 0x5412;
}

// ---- Penalty score: the lower, the easier to scan ----

function line_penalty(line: boolean[]): number {
  let score = 0;
  let run = 1;
  for (let i = 1; i <= line.length; i++) {
    if (i < line.length && line[i] === line[i - 1]) run++;
    else {
      if (run >= 5) score += run - 2;
      run = 1;
    }
  }
  // dark-light-dark-dark-dark-light-dark with four light modules on either side
  const s = line.map((d) => (d ? "1" : "0")).join("");
  const padded = `0000${s}0000`;
  for (const pattern of ["10111010000", "00001011101"])
    for (let at = padded.indexOf(pattern); at >= 0; at = padded.indexOf(pattern, at + 1)) score += 40;
  return score;
}

export function penalty(m: Modules): number {
  const size = m.length;
  let score = 0;
  for (let y = 0; y < size; y++) score += line_penalty(m[y]);
  for (let x = 0; x < size; x++) score += line_penalty(m.map((row) => row[x]));
  for (let y = 0; y + 1 < size; y++)
    for (let x = 0; x + 1 < size; x++) {
      const c = m[y][x];
      if (c === m[y][x + 1] && c === m[y + 1][x] && c === m[y + 1][x + 1]) score += 3;
    }
  const dark = m.reduce((n, row) => n + row.filter(Boolean).length, 0);
  const total = size * size;
  // 10 for every whole 5% step away from half dark
  score += Math.max(0, Math.ceil(Math.abs(dark * 20 - total * 10) / total) - 1) * 10;
  return score;
}

// The modules of the smallest symbol that holds the text; null when it is too long.
export function qr_modules(text: string): Modules | null {
  const bytes = new TextEncoder().encode(text);
  let version = 1;
  // 4 bits of mode, the count, then the bytes
  while (version <= MAX_VERSION && 4 + (version <= 9 ? 8 : 16) + bytes.length * 8 > data_codewords(version) * 8) version++;
  if (version > MAX_VERSION) return null;
  const symbol = new Matrix(version);
  symbol.draw_codewords(with_error_correction(to_codewords(data_bits(bytes, version)), version));
  let best = 0;
  let best_score = Infinity;
  for (let mask = 0; mask < 8; mask++) {
    symbol.apply_mask(mask);
    symbol.draw_format(mask);
    const score = penalty(symbol.dark);
    if (score < best_score) [best, best_score] = [mask, score];
    symbol.apply_mask(mask);
  }
  symbol.apply_mask(best);
  symbol.draw_format(best);
  return symbol.dark;
}

// The code as an SVG picture with a quiet zone of `quiet` modules; null when it can't be made.
export function qr_svg(text: string, quiet = 1): string | null {
  const m = qr_modules(text);
  if (!m) return null;
  const side = m.length + quiet * 2;
  let path = "";
  m.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) path += `M${x + quiet} ${y + quiet}h1v1h-1z`;
    }),
  );
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}" shape-rendering="crispEdges">` +
    `<rect width="${side}" height="${side}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`
  );
}

export const svg_data_url = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

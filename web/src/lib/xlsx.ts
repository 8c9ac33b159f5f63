// A small spreadsheet writer: Office Open XML workbooks (.xlsx) made in the browser, one
// worksheet per sheet, inline strings and numbers, the first row bold, in a ZIP archive of
// stored (uncompressed) entries. No compression keeps it one quick pass on a phone.

export type Cell = null | number | string;
export type Row = Cell[];

export interface Sheet {
  name: string;
  rows: Row[];
}

export const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

let crc_table: Uint32Array | null = null;

// The CRC-32 of ZIP (reflected polynomial 0xEDB88320); its table is made once.
export function crc32(bytes: Uint8Array): number {
  if (!crc_table) {
    crc_table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crc_table[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = crc_table[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

export interface NamedFile {
  name: string;
  data: Uint8Array;
}

const UTF8_NAMES = 0x0800;

// A ZIP archive of stored entries, names in UTF-8, times 0.
export function zip_stored(files: readonly NamedFile[]): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  const locals: Uint8Array[] = [];
  const centrals: Uint8Array[] = [];
  let offset = 0;
  for (const file of files) {
    const name = encoder.encode(file.name);
    const crc = crc32(file.data);
    const size = file.data.length;

    const local = new Uint8Array(30 + name.length + size);
    const l = new DataView(local.buffer);
    l.setUint32(0, 0x04034b50, true);
    l.setUint16(4, 20, true);
    l.setUint16(6, UTF8_NAMES, true);
    l.setUint16(8, 0, true);
    l.setUint16(10, 0, true);
    l.setUint16(12, 0, true);
    l.setUint32(14, crc, true);
    l.setUint32(18, size, true);
    l.setUint32(22, size, true);
    l.setUint16(26, name.length, true);
    l.setUint16(28, 0, true);
    local.set(name, 30);
    local.set(file.data, 30 + name.length);

    const central = new Uint8Array(46 + name.length);
    const c = new DataView(central.buffer);
    c.setUint32(0, 0x02014b50, true);
    c.setUint16(4, 20, true);
    c.setUint16(6, 20, true);
    c.setUint16(8, UTF8_NAMES, true);
    c.setUint16(10, 0, true);
    c.setUint16(12, 0, true);
    c.setUint16(14, 0, true);
    c.setUint32(16, crc, true);
    c.setUint32(20, size, true);
    c.setUint32(24, size, true);
    c.setUint16(28, name.length, true);
    // extra, comment, disk number, internal and external attributes stay 0
    c.setUint32(42, offset, true);
    central.set(name, 46);

    locals.push(local);
    centrals.push(central);
    offset += local.length;
  }
  const central_size = centrals.reduce((n, c) => n + c.length, 0);
  const end = new Uint8Array(22);
  const e = new DataView(end.buffer);
  e.setUint32(0, 0x06054b50, true);
  e.setUint16(8, files.length, true);
  e.setUint16(10, files.length, true);
  e.setUint32(12, central_size, true);
  e.setUint32(16, offset, true);

  const out = new Uint8Array(offset + central_size + end.length);
  let at = 0;
  for (const part of [...locals, ...centrals, end]) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// A number when the whole text reads as money or a plain number (Le1,250.50, -$40, 25%),
// a bill number "#17" as 17, nothing for blank, and the text otherwise. Given the venue's
// currency, a mark of letters counts only when it is that currency, so a reference such as
// INV-7 stays text instead of becoming -7.
const NUMBER = /^(-)?([A-Za-z]{1,3}|[$£€₦])? ?(-)?(\d{1,3}(?:,\d{3})+|\d+)(\.\d+)? ?%?$/;

export function parse_cell(text: string, currency?: string): Cell {
  const t = text.replace(/\s+/g, " ").trim();
  if (t === "") return null;
  const m = NUMBER.exec(t);
  const mark = m?.[2];
  if (m && (currency === undefined || !mark || !/^[A-Za-z]/.test(mark) || mark === currency)) {
    const n = Number(m[4].replace(/,/g, "") + (m[5] ?? ""));
    return m[1] || m[3] ? -n : n;
  }
  const bill = /^#(\d+)$/.exec(t);
  if (bill) return Number(bill[1]);
  return t;
}

const CONTROL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

export function escape_xml(text: string): string {
  return text
    .replace(CONTROL, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// Column letters from a column's index from 0: A…Z, AA, AB…
export function column_letters(index: number): string {
  let n = index + 1;
  let letters = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    letters = String.fromCharCode(65 + r) + letters;
    n = Math.floor((n - 1) / 26);
  }
  return letters;
}

// Names a workbook accepts: no \ / ? * [ ] :, at most 31 characters, none twice (ignoring case).
export function sheet_names(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((raw, i) => {
    const n = i + 1;
    let name = raw.replace(/[\\/?*[\]:]/g, " ").trim().slice(0, 31);
    if (name === "") name = `Sheet ${n}`;
    while (taken.has(name.toLowerCase())) name = `${name.slice(0, 28)} ${n}`;
    taken.add(name.toLowerCase());
    return name;
  });
}

const DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

const cell_text = (cell: Cell) => (cell === null ? "" : String(cell));

function worksheet(rows: readonly Row[]): string {
  const columns = rows.reduce((n, r) => Math.max(n, r.length), 0);
  let cols = "";
  if (columns > 0) {
    cols = "<cols>";
    for (let c = 0; c < columns; c++) {
      const width = Math.min(60, rows.reduce((w, r) => Math.max(w, cell_text(r[c] ?? null).length + 2), 8));
      cols += `<col min="${c + 1}" max="${c + 1}" width="${width}" customWidth="1"/>`;
    }
    cols += "</cols>";
  }
  let data = "";
  rows.forEach((row, r) => {
    const bold = r === 0 ? ' s="1"' : "";
    let cells = "";
    row.forEach((cell, c) => {
      if (cell === null || cell === "") return;
      const ref = `${column_letters(c)}${r + 1}`;
      if (typeof cell === "number" && Number.isFinite(cell)) cells += `<c r="${ref}"${bold}><v>${cell}</v></c>`;
      else
        cells += `<c r="${ref}"${bold} t="inlineStr"><is><t xml:space="preserve">${escape_xml(String(cell))}</t></is></c>`;
    });
    data += `<row r="${r + 1}">${cells}</row>`;
  });
  return `${DECLARATION}<worksheet xmlns="${MAIN_NS}" xmlns:r="${REL_NS}">${cols}<sheetData>${data}</sheetData></worksheet>`;
}

const STYLES =
  `${DECLARATION}<styleSheet xmlns="${MAIN_NS}">` +
  '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>' +
  '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>' +
  '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
  '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
  '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
  '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>' +
  '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
  "</styleSheet>";

// The workbook's bytes.
export function build_xlsx(sheets: readonly Sheet[]): Uint8Array<ArrayBuffer> {
  const names = sheet_names(sheets.map((s) => s.name));
  const numbers = sheets.map((_, i) => i + 1);
  const content_types =
    `${DECLARATION}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
    numbers
      .map(
        (n) =>
          `<Override PartName="/xl/worksheets/sheet${n}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`,
      )
      .join("") +
    "</Types>";
  const root_rels =
    `${DECLARATION}<Relationships xmlns="${PKG_REL_NS}">` +
    `<Relationship Id="rId1" Type="${REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>`;
  const workbook =
    `${DECLARATION}<workbook xmlns="${MAIN_NS}" xmlns:r="${REL_NS}"><sheets>` +
    numbers.map((n, i) => `<sheet name="${escape_xml(names[i])}" sheetId="${n}" r:id="rId${n}"/>`).join("") +
    "</sheets></workbook>";
  const workbook_rels =
    `${DECLARATION}<Relationships xmlns="${PKG_REL_NS}">` +
    numbers
      .map((n) => `<Relationship Id="rId${n}" Type="${REL_NS}/worksheet" Target="worksheets/sheet${n}.xml"/>`)
      .join("") +
    `<Relationship Id="rId${sheets.length + 1}" Type="${REL_NS}/styles" Target="styles.xml"/></Relationships>`;

  const encoder = new TextEncoder();
  const file = (name: string, text: string): NamedFile => ({ name, data: encoder.encode(text) });
  return zip_stored([
    file("[Content_Types].xml", content_types),
    file("_rels/.rels", root_rels),
    file("xl/workbook.xml", workbook),
    file("xl/_rels/workbook.xml.rels", workbook_rels),
    file("xl/styles.xml", STYLES),
    ...sheets.map((s, i) => file(`xl/worksheets/sheet${i + 1}.xml`, worksheet(s.rows))),
  ]);
}

import { execFileSync } from "node:child_process";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { build_xlsx, column_letters, crc32, parse_cell, sheet_names, type Sheet } from "./xlsx";

// The file read back by Python's own zip and XML readers, not by this writer's code.
function read_back(sheets: Sheet[]): { sheets: { name: string; cells: Record<string, { v: unknown; bold: boolean }> }[] } {
  const out = execFileSync("python3", [resolve(__dirname, "../../e2e/read_xlsx.py")], { input: build_xlsx(sheets) });
  return JSON.parse(out.toString());
}

// A test that reads its file back starts Python, which on a busy machine can take many
// seconds to come up: far past Vitest's default limit of 5 s.
const READ_BACK_LIMIT_MS = 60_000;

describe("cells", () => {
  it.each([
    ["Le1,250.50", 1250.5],
    ["-Le40", -40],
    ["Le -40", -40],
    ["#17", 17],
    ["12 sold", "12 sold"],
    ["25%", 25],
    ["$ 3.5", 3.5],
    ["€1,000", 1000],
    ["1,25", "1,25"],
    ["  two\n  words ", "two words"],
    ["   ", null],
  ])("%j reads as %j", (text, cell) => {
    expect(parse_cell(text)).toBe(cell);
  });

  it.each([
    ["Le1,250.50", 1250.5],
    ["-Le40", -40],
    ["$12", 12],
    ["INV-7", "INV-7"],
    ["AB 12", "AB 12"],
  ])("with the venue's currency Le, %j reads as %j", (text, cell) => {
    expect(parse_cell(text, "Le")).toBe(cell);
  });

  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [27, "AB"],
    [701, "ZZ"],
    [702, "AAA"],
  ])("column %i is %s", (index, letters) => {
    expect(column_letters(index)).toBe(letters);
  });
});

describe("sheet names", () => {
  it("numbers a second use of a name by its place, cuts long names and fills blank ones", () => {
    const long = "A heading that runs well past thirty-one characters";
    expect(sheet_names(["Voids", "voids", long, " [:] ", "a/b"])).toEqual([
      "Voids",
      "voids 2",
      long.slice(0, 31),
      "Sheet 4",
      "a b",
    ]);
  });
});

describe("the workbook", () => {
  it("checks the ZIP CRC of a known text", () => {
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
  });

  it("opens in another reader with every entry stored, the same cells, and the first row bold", () => {
    const wide = Array.from({ length: 27 }, (_, i) => `col ${i + 1}`);
    const book = read_back([
      { name: "Voids", rows: [["Item", "Value"], ["Gin & <tonic>", -40], [null, 2.5]] },
      { name: "Voids", rows: [wide, wide.map((_, i) => i)] },
    ]);
    expect(book.sheets.map((s) => s.name)).toEqual(["Voids", "Voids 2"]);
    const [first, second] = book.sheets;
    expect(first.cells).toEqual({
      A1: { v: "Item", bold: true },
      B1: { v: "Value", bold: true },
      A2: { v: "Gin & <tonic>", bold: false },
      B2: { v: -40, bold: false },
      B3: { v: 2.5, bold: false },
    });
    expect(second.cells.AA1).toEqual({ v: "col 27", bold: true });
    expect(second.cells.AA2).toEqual({ v: 26, bold: false });
  }, READ_BACK_LIMIT_MS);

  it("drops control characters from text", () => {
    const book = read_back([{ name: "S", rows: [["a\u0001b\u000bc\td"]] }]);
    expect(book.sheets[0].cells.A1.v).toBe("abc\td");
  }, READ_BACK_LIMIT_MS);
});

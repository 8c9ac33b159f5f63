import { describe, expect, it } from "vitest";
import { format_bits, qr_modules, qr_svg, rs_remainder } from "./qr";

// Read back by a QR reader when it was made: the LAN address as the sharing card shows it.
const LAN_ADDRESS_SYMBOL = [
  "#######....###..#.#######",
  "#.....#.#.##.##...#.....#",
  "#.###.#.##..#...#.#.###.#",
  "#.###.#.#########.#.###.#",
  "#.###.#...###.#...#.###.#",
  "#.....#...#.#...#.#.....#",
  "#######.#.#.#.#.#.#######",
  "........###..............",
  "#.....#.#.##.#.####..###.",
  "######....#.##.###..####.",
  ".######.######.#..##.#.##",
  "#..#....#..#...##...##..#",
  "##..#.#.###...#.###.....#",
  "##.#...#..#.####.......#.",
  "#....##.#......#.#.#.#.##",
  "#..#...####.#.#.#...#.#.#",
  "#.#.#.####..##..#####.#..",
  "........###...###...#.#..",
  "#######..##.###.#.#.##..#",
  "#.....#....#..#.#...#...#",
  "#.###.#..#.###.########..",
  "#.###.#..#..#.....##.#.##",
  "#.###.#...#.#.#..#....#.#",
  "#.....#..#..#.###.###...#",
  "#######.#.##..###.#..#..#",
];

const picture = (text: string) => qr_modules(text)?.map((row) => row.map((d) => (d ? "#" : ".")).join(""));

describe("QR codes", () => {
  it("gives the error correction of the standard's worked example", () => {
    const data = [32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17];
    expect(rs_remainder(data, 10)).toEqual([196, 35, 39, 119, 235, 215, 231, 226, 93, 23]);
  });

  it("writes level M's format information for each mask", () => {
    const table = [0b101010000010010, 0b101000100100101, 0b101111001111100, 0b101101101001011,
      0b100010111111001, 0b100000011001110, 0b100111110010111, 0b100101010100000];
    expect(table.map((_, mask) => format_bits(mask))).toEqual(table);
  });

  it("draws a LAN address the way a reader read it back", () => {
    expect(picture("http://192.168.1.60:8150")).toEqual(LAN_ADDRESS_SYMBOL);
  });

  it.each([
    [14, 21],
    [15, 25],
    [84, 37],
    [213, 57],
  ])("fits %i bytes into the smallest symbol, %i modules a side", (bytes, side) => {
    expect(qr_modules("x".repeat(bytes))?.length).toBe(side);
  });

  it("makes nothing of a text too long for it", () => {
    expect(qr_modules("x".repeat(214))).toBeNull();
    expect(qr_svg("x".repeat(214))).toBeNull();
  });
});

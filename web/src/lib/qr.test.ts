import { describe, expect, it } from "vitest";
import { qr_modules, qr_svg } from "./qr";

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
    expect(qr_modules("x".repeat(3000))).toBeNull();
    expect(qr_svg("x".repeat(3000))).toBeNull();
  });
});

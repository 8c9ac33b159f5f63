import { describe, expect, it } from "vitest";
import { by_natural_name, format_bytes, format_date, format_day_short, format_dollars, format_money, today_local } from "./format";

describe("money", () => {
  it.each([
    [12500, "Le", "Le12,500"],
    [-40.5, "Le", "-Le40.5"],
    [0.125, "Le", "Le0.13"],
    [1234567.891, "Le", "Le1,234,567.89"],
    [-0.004, "Le", "Le0"],
    [0, "Le", "Le0"],
  ])("format_money(%s, %s) is %s", (amount, symbol, text) => {
    expect(format_money(amount, symbol)).toBe(text);
  });

  it.each([
    [12, "$12"],
    [12.5, "$12.50"],
    [3437.5, "$3,437.50"],
    [0.1, "$0.10"],
    [-3.456, "-$3.46"],
    [1500, "$1,500"],
  ])("format_dollars(%s) is %s", (amount, text) => {
    expect(format_dollars(amount)).toBe(text);
  });
});

describe("dates", () => {
  it.each([
    [null, ""],
    ["", ""],
    ["2024-03-05", "Mar 5, 2024"],
    ["2024-03-05T23:30:00.000Z", "Mar 5, 2024"],
    ["not a date", "not a date"],
  ])("format_date(%s) is %s", (text, shown) => {
    expect(format_date(text)).toBe(shown);
  });

  it("shows a business day as weekday, day and month", () => {
    expect(format_day_short("2024-03-05")).toBe("Tue, Mar 5");
  });

  it("gives the local date", () => {
    expect(today_local(new Date(2024, 0, 9, 23, 59))).toBe("2024-01-09");
  });
});

describe("format_bytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 100_000, "5.1 MB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(format_bytes(bytes)).toBe(text);
  });
});

describe("by_natural_name", () => {
  it("puts tables in the order people count them", () => {
    const names = ["T10", "T1", "T13", "T4", "T40", "T7", "t2", "VIP 2", "VIP 10", "Bar"];
    expect([...names].sort(by_natural_name)).toEqual(["Bar", "T1", "t2", "T4", "T7", "T10", "T13", "T40", "VIP 2", "VIP 10"]);
  });
});

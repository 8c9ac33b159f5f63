import { describe, expect, it } from "vitest";
import { dollar_figures } from "../screens/orders/pay_math";
import { dollar_change } from "./dollar_change";

// The same bills and rates the server's payment tests take: the change the dialog tells the
// cashier is the change the payment records (dollars rounded down to the cent, the rest in
// leones).
const CASES: [bill: number, rate: number, handed: number, usd: number, rest: number][] = [
  [33, 24, 2, 0.62, 0.12],
  [100, 24, 5, 0.83, 0.08],
  [250, 25, 20, 10, 0],
  [100, 23.4567, 10, 5.73, 0.16],
  [5000, 1234.5678, 10, 5.95, 0],
  [52, 17.3333, 6, 3, 0],
  [1, 24.0001, 1, 0.95, 0.2],
  [99.99, 22.1234, 5, 0.48, 0.01],
];

describe("the change in dollars", () => {
  it.each(CASES)("on a bill of %s at %s to the dollar, with $%s handed over", (bill, rate, handed, usd, rest) => {
    const fx = dollar_figures(handed, bill, rate);
    expect([fx.change_usd, fx.change_usd_rest]).toEqual([usd, rest]);
    // what is said in dollars and leones adds up to the change owed
    expect(Math.round((usd * rate + rest) * 100) / 100).toBe(fx.change_le);
  });

  it("never gives more dollars than the change is worth", () => {
    expect(dollar_change(0, 24)).toEqual({ usd: 0, rest: 0 });
    expect(dollar_change(0.23, 24)).toEqual({ usd: 0, rest: 0.23 });
    expect(dollar_change(0.24, 24)).toEqual({ usd: 0.01, rest: 0 });
  });
});

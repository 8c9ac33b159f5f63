// Change given in dollars, as the server records it: whole cents of dollars, rounded down, and
// what is left of the change in leones. Every screen that tells a cashier the dollar change
// works it out here, so the figure said is the figure recorded.
const cents = (x: number) => Math.round(x * 100) / 100;

// The most dollars, in whole cents, whose worth at the rate is no more than the leones: the
// server's rule for change given in dollars (rounded down to the cent, the rest in leones).
// The second look keeps a quotient that binary fractions put just below a whole cent.
export function dollars_within(leones: number, rate: number): number {
  let c = Math.floor((leones / rate) * 100);
  if (cents(((c + 1) / 100) * rate) <= leones) c += 1;
  return c / 100;
}

// `change_le`: the whole change in leones; `rate`: leones per dollar.
export function dollar_change(change_le: number, rate: number): { usd: number; rest: number } {
  const usd = dollars_within(change_le, rate);
  return { usd, rest: cents(change_le - usd * rate) };
}


// What makes two writes the same one, and how an earlier one is named where a later one is held.

// When a write is confirmed; tests set it.
export const confirm_clock = { now: () => Date.now() };

// How long a write the person was not shown holds back an identical one and stays on the device:
// long past a retry after a lost answer or a reload, short of the next guest's equal round an
// hour on.
export const UNSHOWN_MS = 15 * 60_000;

// The intent's key: the request and what it records (the body, or `same` where the body says
// more), without the manager's PIN that approves it.
export function intent_key(url: string, body: Record<string, unknown>): string {
  return url + " " + JSON.stringify(body, (k, v) => (k === "approval" ? undefined : v));
}

// What a payment, a deposit or a door entry records: the cash handed over and the change given
// never make two of them different.
export const money_same = (method: unknown, amount: unknown, usd: boolean) => ({ method, amount, currency: usd ? "USD" : "LOCAL" });

// A cash write's news with the change the guest is still owed, as whoever reads it must give it:
// "The Le10,000 cash payment went through — receipt 6. Change to give: Le10,000".
export const with_change = (news: string, change: string) => (change ? `${news}. Change to give: ${change}` : news);

export const clock_time = (ms: number) => new Date(ms).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });

// A kept write's news told where an identical confirm was held back, with the time it was
// confirmed: "Earlier, the Le15,000 cash payment went through at 21:04 — receipt 5."
export function earlier_news(text: string, again: string, made?: number): string {
  let told = text.charAt(0).toLowerCase() + text.slice(1);
  if (made !== undefined) {
    const at = ` at ${clock_time(made)}`;
    const verb = / (went through|was saved)/.exec(told);
    const end = verb ? verb.index + verb[0].length : told.length;
    told = told.slice(0, end) + at + told.slice(end);
  }
  return `Earlier, ${told}. ${again}`;
}

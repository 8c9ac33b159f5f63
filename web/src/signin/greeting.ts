export type Sky = "sun" | "sunset" | "moon";

// The greeting for the device's local hour, with the sky it is drawn with.
export function greeting(hour: number): { text: string; sky: Sky } {
  if (hour >= 5 && hour <= 11) return { text: "Good morning", sky: "sun" };
  if (hour >= 12 && hour <= 16) return { text: "Good afternoon", sky: "sun" };
  if (hour >= 17 && hour <= 19) return { text: "Good evening", sky: "sunset" };
  return { text: "Good evening", sky: "moon" };
}

// The first letters of the first two words, or "?" when there are none.
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words
    .slice(0, 2)
    .map((w) => [...w][0] ?? "")
    .join("")
    .toUpperCase();
  return letters || "?";
}

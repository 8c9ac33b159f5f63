import { has_shell } from "../shell/bridge";

// Opens a link outside the app: in the default browser from the desktop window, else in a new
// tab that gets no handle back to this page.
export async function open_link(url: string): Promise<void> {
  if (has_shell()) {
    try {
      const plugin = await import("../shell-plugin");
      await plugin.open(url);
      return;
    } catch {
      // the shell refused: fall back to a tab
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

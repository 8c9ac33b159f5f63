// The shell plugin's page side, loaded only when a link is opened inside the desktop window.
import { shell_invoke } from "../shell/bridge";

export async function open(path: string): Promise<void> {
  await shell_invoke("plugin:shell|open", { path });
}

// What the frame reads of the support link.

export const HUB_CHANGED = "hub-changed";

export interface Notice {
  id: number;
  text: string;
  receivedAt: string;
  dismissed: boolean;
}

export interface UpdateStatus {
  stage: "none" | "downloading" | "failed" | "ready";
  version?: string | null;
  rollback?: boolean;
  notes?: string | null;
  changes_database?: boolean;
  // bytes, while downloading
  done?: number;
  total?: number | null;
  // why the download waits
  waiting?: string | null;
  // why it failed
  reason?: string | null;
  // ready: why the last install of it didn't finish
  last_try?: string | null;
}

export interface AgentStatus {
  state: string;
  since?: string | null;
  reason?: string | null;
  install_id: string;
  last_checkin: string | null;
  last_error: string | null;
  waiting: number | null;
  check_in_now_in: number;
  update?: UpdateStatus | null;
  fast_until?: string | null;
}

export interface HubStatus {
  enabled: boolean;
  agent: AgentStatus | null;
  customUrl?: string | null;
  defaultUrl?: string;
  notices: Notice[];
}

export interface FixAsk {
  fixId: string;
  kind: string;
  name: string;
  about: string;
  receivedAt: number;
  expiresAt: number;
}

export interface FixAsks {
  asks: FixAsk[];
  devicesNow: number;
}

export const HUB_STATUS_EVERY_MS = 5 * 60_000;

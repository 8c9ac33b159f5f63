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
}

export interface HubStatus {
  enabled: boolean;
  agent: { update?: UpdateStatus | null } | null;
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

// The venue's set-up in tabs. While the publisher PIN locks Settings for this person, the
// whole screen stays behind the unlock form; everyday screens are never affected.
import { useCallback, useEffect, useState } from "preact/hooks";
import { StartupToggle } from "../../app/StartupToggle";
import { current_place } from "../../app/router";
import type { ErrorSetter } from "../../lib/action";
import { use_read } from "../../lib/read";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import { Tabs, type Tab } from "../../ui/Tabs";
import { AuditLogTab } from "./AuditLogTab";
import { BackupsTab } from "./backups/BackupsTab";
import { ImportTab } from "./backups/ImportTab";
import { is_locked, is_locked_refusal, type LockStatus } from "./lock/lock_status";
import { SecurityTab } from "./lock/SecurityTab";
import { UnlockForm } from "./lock/UnlockForm";
import { BackgroundCard, LogoCard } from "./PictureCards";
import { SharingCard } from "./SharingCard";
import { VenueDetailsForm } from "./VenueDetailsForm";

type TabKey = "general" | "appearance" | "network" | "audit" | "backups" | "import" | "security";

const TABS: readonly Tab<TabKey>[] = [
  { key: "general", label: "Venue details" },
  { key: "appearance", label: "Logo & look" },
  { key: "network", label: "Network" },
  { key: "audit", label: "Audit log" },
  { key: "backups", label: "Backups" },
  { key: "import", label: "Import & demo" },
  { key: "security", label: "Security" },
];

// Other screens link to a tab as /settings?tab=audit.
export function first_tab(search: string): TabKey {
  const asked = new URLSearchParams(search).get("tab");
  return TABS.find((t) => t.key === asked)?.key ?? "general";
}

interface TabContentProps {
  tab: TabKey;
  status: LockStatus;
  refresh: () => void;
  set_error: ErrorSetter;
}

function TabContent({ tab, status, refresh, set_error }: TabContentProps) {
  switch (tab) {
    case "general":
      return <VenueDetailsForm set_error={set_error} />;
    case "appearance":
      return (
        <div class="tab-body">
          <LogoCard set_error={set_error} />
          <BackgroundCard set_error={set_error} />
        </div>
      );
    case "network":
      return (
        <div class="tab-body">
          <SharingCard />
          <StartupToggle />
        </div>
      );
    case "audit":
      return <AuditLogTab set_error={set_error} />;
    case "backups":
      return <BackupsTab set_error={set_error} />;
    case "import":
      return <ImportTab set_error={set_error} />;
    case "security":
      return <SecurityTab status={status} refresh={refresh} set_error={set_error} />;
  }
}

export function SettingsScreen() {
  const status = use_read<LockStatus>("/api/security/status");
  const [error, show_error] = useState<string | null>(null);
  const [tab, set_tab] = useState(() => first_tab(current_place().search));
  const reload_status = status.reload;
  // A refusal because the lock closed again brings the unlock form back.
  const set_error = useCallback(
    (message: string | null) => {
      show_error(message);
      if (is_locked_refusal(message)) reload_status();
    },
    [reload_status],
  );
  const unlocked = useCallback(() => {
    show_error(null);
    reload_status();
  }, [reload_status]);

  const locked = status.data !== null && is_locked(status.data);
  // Once open, the tabs stay behind the unlock form when the lock closes again, hidden, so
  // what was typed is still there after unlocking.
  const [was_open, set_was_open] = useState(false);
  useEffect(() => {
    if (status.data && !locked) set_was_open(true);
  }, [status.data, locked]);

  const body = () => {
    if (!status.data)
      return status.error ? (
        <ReadFailed message={status.error} on_retry={status.reload} />
      ) : (
        <p class="muted">Loading…</p>
      );
    return (
      <>
        <ErrorLine text={error} />
        {locked ? <UnlockForm status={status.data} on_unlocked={unlocked} /> : <Tabs tabs={TABS} current={tab} on_choose={set_tab} />}
        {(was_open || !locked) && (
          <div hidden={locked}>
            <TabContent tab={tab} status={status.data} refresh={reload_status} set_error={set_error} />
          </div>
        )}
      </>
    );
  };

  return (
    <section class="screen">
      <PageTitle icon="gear">Settings</PageTitle>
      {body()}
    </section>
  );
}

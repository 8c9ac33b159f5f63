// The venue's window onto the Zelwyn support link: the connection, updates, messages, a request
// for help and, for the owner, what Zelwyn did here, the on/off switch and the relay address.
import { useEffect, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { last_screen } from "../../frame/AppFrame";
import { HUB_CHANGED, type HubStatus, type Notice } from "../../frame/hub";
import { use_action } from "../../lib/action";
import { api } from "../../lib/api";
import { use_read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { Done, ErrorLine, Field, handle_submit, value_of } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import {
  STATUS_EVERY_MS,
  address_saved_words,
  asked_words,
  check_in_wait_words,
  help_sent_words,
  last_problem,
  log_time,
  outcome_words,
  short_time,
  status_is_bad,
  status_words,
  waiting_words,
  type HelpEntry,
} from "./maker_connection";
import { UpdatePanel } from "./UpdatePanel";

const HELP_MAX = 4000;

// One action of the page: clear the last message, send, show the notice or the refusal, read again.
function use_page_action(reload: () => void) {
  const [error, set_error] = useState<string | null>(null);
  const [notice, set_notice] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const act = async (work: () => Promise<string | null | void>): Promise<boolean> => {
    set_notice(null);
    const ok = await run(async () => {
      const said = await work();
      if (said) set_notice(said);
    });
    reload();
    return ok;
  };
  return { busy, error, notice, act, set_error };
}

type Act = ReturnType<typeof use_page_action>["act"];

function ConnectionCard({ status, admin, busy, act }: { status: HubStatus; admin: boolean; busy: boolean; act: Act }) {
  const agent = status.agent;
  const problem = last_problem(status);
  const wait = agent ? check_in_wait_words(agent.check_in_now_in) : null;
  const can_check_in = status.enabled && agent !== null && agent.check_in_now_in <= 0;
  const can_reconnect = status.enabled && agent !== null;
  const disconnected = agent?.state === "disconnected";
  // The switch shows the person's choice until a reading agrees with it, or the change fails.
  const [chosen, set_chosen] = useState<boolean | null>(null);
  useEffect(() => {
    if (chosen === status.enabled) set_chosen(null);
  }, [chosen, status.enabled]);
  return (
    <div class="card form">
      <h2>Connection</h2>
      <dl class="facts">
        <dt>Status</dt>
        <dd class={status_is_bad(status) ? "error" : undefined}>{status_words(status)}</dd>
        <dt>Last check-in</dt>
        <dd>{short_time(agent?.last_checkin)}</dd>
        <dt>Waiting to send</dt>
        <dd>{waiting_words(status)}</dd>
        {problem && (
          <>
            <dt>Last problem</dt>
            <dd>{problem}</dd>
          </>
        )}
      </dl>
      <div class="actions start">
        <button
          type="button"
          class={disconnected ? "button" : "button primary"}
          disabled={busy || !can_check_in}
          onClick={() => void act(async () => (await api.post("/api/hub/checkin"), "Checking in now…"))}
        >
          Check in now
        </button>
        <button
          type="button"
          class={disconnected ? "button primary" : "button"}
          disabled={busy || !can_reconnect}
          onClick={() => void act(async () => (await api.post("/api/hub/reconnect"), "Reconnecting…"))}
        >
          Reconnect
        </button>
      </div>
      {wait && <p class="muted">{wait}</p>}
      {admin ? (
        <label class="check">
          <input
            type="checkbox"
            role="switch"
            checked={chosen ?? status.enabled}
            disabled={busy}
            onChange={async (e) => {
              const enabled = (e.target as HTMLInputElement).checked;
              set_chosen(enabled);
              if (!(await act(() => api.put("/api/hub/enabled", { enabled })))) set_chosen(null);
            }}
          />
          <span>
            <strong>Connect to Zelwyn</strong> — off means this PC makes no calls to Zelwyn at all. Tapfold works the same
            either way.
          </span>
        </label>
      ) : (
        <p class="muted">
          Connect to Zelwyn is {status.enabled ? "on" : "off"}. Only the owner can change it.
        </p>
      )}
    </div>
  );
}

function MessagesCard({ notices, admin, busy, act }: { notices: Notice[]; admin: boolean; busy: boolean; act: Act }) {
  const hide = (n: Notice) =>
    act(async () => {
      await api.post(`/api/hub/notices/${n.id}/dismiss`);
      window.dispatchEvent(new Event(HUB_CHANGED));
    });
  return (
    <div class="card">
      <h2>Messages from Zelwyn</h2>
      {notices.length === 0 ? (
        <p class="muted">No messages.</p>
      ) : (
        <ul class="notices">
          {notices.map((n) => (
            <li key={n.id}>
              <p>{n.text}</p>
              <small class="muted">
                {short_time(n.receivedAt)}
                {admin && !n.dismissed && (
                  <>
                    {" · "}
                    <button type="button" class="link" disabled={busy} onClick={() => void hide(n)}>
                      Hide the banner
                    </button>
                  </>
                )}
              </small>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function HelpForm({ busy, act }: { busy: boolean; act: Act }) {
  const [message, set_message] = useState("");
  const send = () =>
    act(async () => {
      const answer = await api.post<{ goes: string }>("/api/hub/help", { message, screen: last_screen() });
      set_message("");
      return help_sent_words(answer?.goes);
    });
  return (
    <form class="card form" onSubmit={handle_submit(send)}>
      <h2>Get help from Zelwyn</h2>
      <Field label="What went wrong?" help="Goes with your words: the app version, the screen you were on and the last 20 error lines. No orders, sales or names.">
        <textarea
          rows={4}
          maxLength={HELP_MAX}
          placeholder="e.g. the bar printer stopped printing at 9 pm"
          value={message}
          onInput={(e) => set_message(value_of(e))}
        />
      </Field>
      <div class="actions start">
        <button type="submit" class="button primary" disabled={busy || !message.trim()}>
          Send
        </button>
      </div>
    </form>
  );
}

function HelpLogCard({ entries }: { entries: HelpEntry[] }) {
  return (
    <div class="card">
      <h2>Help from Zelwyn</h2>
      <p class="muted">
        Zelwyn can only run the fixes on this list. It can never see your sales, bills or stock records, and it can never run
        other programs on this computer.
      </p>
      {entries.length === 0 ? (
        <p class="muted">Nothing yet.</p>
      ) : (
        <table class="table">
          <thead>
            <tr>
              <th>When</th>
              <th>What Zelwyn did</th>
              <th>Asked you?</th>
              <th>Result</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((e, i) => (
              <tr key={`${e.at}-${i}`}>
                <td>{log_time(e.at)}</td>
                <td>{e.what}</td>
                <td>{asked_words(e)}</td>
                <td>
                  {outcome_words(e.outcome)}
                  {e.detail && (
                    <>
                      <br />
                      <small class="muted">{e.detail}</small>
                    </>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function SharedCard() {
  return (
    <div class="card">
      <h2>What is shared with Zelwyn</h2>
      <ul>
        <li>The app version, and errors or crashes (cut short, never what was typed or saved).</li>
        <li>When the last backup was made, the database size and the free disk space.</li>
        <li>How many phones and tablets were used today (a number only), and the venue's name.</li>
        <li>What you write in Get help.</li>
      </ul>
      <p>
        <strong>Never</strong> orders, sales, stock, staff or customers.
      </p>
    </div>
  );
}

function AdvancedSection({ status, busy, act }: { status: HubStatus; busy: boolean; act: Act }) {
  const [url, set_url] = useState("");
  const [typed, set_typed] = useState(false);
  // The saved address fills the field until the person types there, so a reading never overwrites typing.
  useEffect(() => {
    if (!typed && !url && status.customUrl) set_url(status.customUrl);
  }, [status.customUrl, typed, url]);
  const test = (kind: "error" | "crash") =>
    act(async () => {
      await api.post("/api/hub/test", { kind });
      return kind === "error" ? "A test error is waiting to send." : "A test crash is waiting to send.";
    });
  return (
    <details class="card form">
      <summary>Advanced</summary>
      <form
        class="form"
        onSubmit={handle_submit(() => act(async () => (await api.put("/api/hub/url", { url }), address_saved_words(url))))}
      >
        <Field
          label="Post office address"
          help={`Leave empty for Zelwyn's own (${status.defaultUrl ?? ""}). Change it only when Zelwyn asks you to.`}
        >
          <input
            value={url}
            placeholder={status.defaultUrl ?? ""}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => {
              set_typed(true);
              set_url(value_of(e));
            }}
          />
        </Field>
        <div class="actions start">
          <button type="submit" class="button primary" disabled={busy}>
            Save address
          </button>
        </div>
      </form>
      <p>To check reports reach Zelwyn:</p>
      <div class="actions start">
        <button type="button" class="button" disabled={busy} onClick={() => void test("error")}>
          Send a test error
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => void test("crash")}>
          Send a test crash
        </button>
      </div>
      {status.agent && (
        <p class="muted">
          This PC's install id: <code>{status.agent.install_id}</code>
        </p>
      )}
    </details>
  );
}

export function MakerConnectionScreen({ user }: { user: User }) {
  const admin = role_rules.admin(user.role);
  const read = use_read<HubStatus>("/api/hub/status", { every_ms: STATUS_EVERY_MS });
  // a failed help-log reading is ignored: the last one stays
  const help_log = use_read<HelpEntry[]>(admin ? "/api/hub/help-log" : null, { every_ms: STATUS_EVERY_MS });
  const reload = () => {
    read.reload();
    if (admin) help_log.reload();
  };
  const { busy, error, notice, act, set_error } = use_page_action(reload);
  const status = read.data;

  const body = () => {
    if (!status)
      return read.error ? <ReadFailed message={read.error} on_retry={read.reload} /> : <p class="muted">Loading…</p>;
    const update = status.agent?.update;
    return (
      <>
        <ErrorLine text={error} />
        <Done text={notice} />
        <ConnectionCard status={status} admin={admin} busy={busy} act={act} />
        {update && update.stage !== "none" && (
          <div class="card">
            <h2>Update</h2>
            <UpdatePanel update={update} offer_install on_error={set_error} />
          </div>
        )}
        <MessagesCard notices={status.notices} admin={admin} busy={busy} act={act} />
        <HelpForm busy={busy} act={act} />
        {admin && <HelpLogCard entries={help_log.data ?? []} />}
        <SharedCard />
        {admin && <AdvancedSection status={status} busy={busy} act={act} />}
      </>
    );
  };

  return (
    <section class="screen">
      <PageTitle icon="link">Zelwyn connection</PageTitle>
      {body()}
    </section>
  );
}

// Tonight at a glance, re-read every 20 seconds. What shows follows from what the server fills
// in for the person's role: managers see money, voids, discounts and stock.
import { Link } from "../../app/router";
import type { User } from "../../app/session";
import { use_read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { TAKINGS_WORDS, word } from "../../lib/words";
import { ErrorLine } from "../../ui/form";
import { Icon } from "../../ui/icons";
import { PageTitle } from "../../ui/PageTitle";
import { dashboard_tiles, last_count_line, type Dashboard } from "./dashboard";
import { long_day, type TakingsLine } from "./day_report";
import { Card, RowsTable } from "./ReportParts";
import "./reports.css";

const EVERY_MS = 20_000;
const takings_word = (label: string) => word(TAKINGS_WORDS, label);

export function DashboardScreen({ user }: { user: User }) {
  const money = use_money();
  const read = use_read<Dashboard>("/api/dashboard", { every_ms: EVERY_MS });
  const d = read.data;
  const sum = (rows: readonly TakingsLine[]) => Math.round(rows.reduce((t, r) => t + r.amount, 0) * 100) / 100;

  return (
    <section class="screen dashboard">
      <PageTitle icon="home">Tonight</PageTitle>
      {d && (
        <p class="muted">
          Business day {long_day(d.businessDay, false)} · signed in as {user.name}
        </p>
      )}
      {user.defaultPin && (
        <p class="warning">
          You are still using the first-run PIN. <Link href="/account">Change it now</Link> — anyone who knows it can sign in as
          the owner.
        </p>
      )}
      <ErrorLine text={read.error} />
      {d && (
        <>
          <div class="tiles">
            {dashboard_tiles(d, user.role, money).map((t) => (
              <Link key={t.label} href={t.to} class="tile dash-tile">
                <Icon name={t.icon} style={{ color: t.colour }} />
                <strong>{t.value}</strong>
                <span>{t.label}</span>
              </Link>
            ))}
          </div>
          {d.stock && <p class="muted">{last_count_line(d.stock, money)}</p>}
          <div class="report-cards">
            {d.takings && d.takings.length > 0 && (
              <Card title="Takings by method">
                <RowsTable rows={d.takings} wording={takings_word} />
              </Card>
            )}
            {role_rules.sales(user.role) && (
              <Card title="What I've taken tonight">
                {d.myTakings.length === 0 ? (
                  <p class="muted">No payments taken yet.</p>
                ) : (
                  <RowsTable rows={d.myTakings} wording={takings_word} total={sum(d.myTakings)} />
                )}
              </Card>
            )}
          </div>
          {user.role === "KITCHEN" && (
            <p>
              Your tickets are on <Link href="/kitchen">Kitchen &amp; bar</Link>; stock counts are on{" "}
              <Link href="/stock">Stock count</Link>.
            </p>
          )}
        </>
      )}
    </section>
  );
}

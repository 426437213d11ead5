// The account's own Redis: its state, restart, a new password, emptying,
// disabling, how to connect, or enabling it while it is off.
import { useState } from 'preact/hooks';
import { useLoader } from '../../loader';
import { firstActive, useChangeRequest } from '../../review/change';
import { ReviewPanel } from '../../ui/review';
import { RunningIndicator } from '../../ui/badges';
import { LoadError, Loading, PageHeader, ReadOnlyBanner } from '../../ui/page';
import {
  HIDDEN_PASSWORD,
  PASSWORD_PLACEHOLDER,
  isRunning,
  laravelSnippet,
  memoryText,
  wordpressSnippet,
  type RedisInstance,
  type RedisView,
} from './redisLogic';
import './redis.css';

const API = '/api/user/redis';

export function RedisScreen(_props: { params?: Record<string, string> }) {
  const view = useLoader<RedisView>(API);
  const enable = useChangeRequest(API, view.reload);
  const restart = useChangeRequest(API, view.reload);
  const flush = useChangeRequest(API + '/flush', view.reload);
  const disable = useChangeRequest(API + '/disable', view.reload);
  const [shown, setShown] = useState(false);
  const [wipe, setWipe] = useState(false);

  const reqs = [enable, restart, flush, disable];
  const labels = ['Enable Redis', 'Apply', 'Delete every key', 'Disable Redis'];
  const active = firstActive(reqs);
  const busy = reqs.some((r) => r.busy);
  const v = view.data;
  const inst: RedisInstance = v?.instance ?? {};

  return (
    <>
      <PageHeader title="Redis" />
      <ReadOnlyBanner />
      {active && <ReviewPanel req={active} applyLabel={labels[reqs.indexOf(active)]} />}
      {view.loading && !v ? (
        <Loading />
      ) : view.error && !v ? (
        <LoadError error={view.error} />
      ) : !v ? null : !v.allowed && !inst.enabled ? (
        <p class="ui-note redis-warning" role="status">
          Redis is not enabled for your account. Ask your administrator.
        </p>
      ) : (
        <>
          {!v.installed && (
            <p class="ui-note redis-warning" role="status">
              Redis is not installed on this server. Your administrator can install it from System Packages: as{' '}
              <code>redis</code> on AlmaLinux or Rocky 9, <code>redis-server</code> on Debian or Ubuntu, or{' '}
              <code>valkey</code> on AlmaLinux or Rocky 10.
            </p>
          )}
          {inst.enabled ? (
            <>
              <section class="ui-panel" aria-labelledby="redis-server-h">
                <h2 id="redis-server-h">Server</h2>
                <dl class="ui-facts">
                  <div>
                    <dt>Status</dt>
                    <dd>
                      <RunningIndicator on={isRunning(inst.active)} />
                    </dd>
                  </div>
                  <div>
                    <dt>Socket</dt>
                    <dd>
                      <code>{inst.socket}</code>
                    </dd>
                  </div>
                  <div>
                    <dt>Password</dt>
                    <dd>
                      <code class="redis-password">{shown ? inst.password ?? '' : HIDDEN_PASSWORD}</code>{' '}
                      <button type="button" onClick={() => setShown(!shown)}>
                        {shown ? 'hide' : 'show'}
                      </button>
                    </dd>
                  </div>
                  <div>
                    <dt>Memory</dt>
                    <dd>{memoryText(inst)}</dd>
                  </div>
                  <div>
                    <dt>Keys</dt>
                    <dd>{inst.keys || '\u2014'}</dd>
                  </div>
                </dl>
                <div class="redis-actions">
                  <button type="button" disabled={busy} onClick={() => restart.start({})}>
                    Restart
                  </button>
                  <button type="button" disabled={busy} onClick={() => restart.start({ rotate: true })}>
                    New password
                  </button>
                  <button type="button" disabled={busy} onClick={() => flush.start({})}>
                    Empty all data
                  </button>
                </div>
                <div class="redis-actions">
                  <input
                    id="redis-wipe"
                    type="checkbox"
                    checked={wipe}
                    onChange={(e) => setWipe((e.target as HTMLInputElement).checked)}
                  />
                  <label for="redis-wipe">also delete saved data</label>
                  <button type="button" disabled={busy} onClick={() => disable.start({ wipe })}>
                    Disable
                  </button>
                </div>
              </section>
              <Connecting socket={inst.socket ?? ''} password={shown ? inst.password ?? '' : PASSWORD_PLACEHOLDER} />
            </>
          ) : (
            <section class="ui-panel" aria-labelledby="redis-off-h">
              <h2 id="redis-off-h">Redis is off</h2>
              <p>Memory limit: {inst.maxmemory_mb ?? 0} MB</p>
              <button type="button" disabled={busy || !v.installed || !v.allowed} onClick={() => enable.start({})}>
                Enable Redis
              </button>
            </section>
          )}
        </>
      )}
    </>
  );
}

function Connecting(props: { socket: string; password: string }) {
  return (
    <section class="ui-panel" aria-labelledby="redis-connect-h">
      <h2 id="redis-connect-h">Connecting</h2>
      <p>
        Only processes of your account can open the socket, and there is no network port: connect through the socket
        with the password.
      </p>
      <h3>WordPress (object-cache plugin), in wp-config.php</h3>
      <pre class="redis-snippet">{wordpressSnippet(props.socket, props.password)}</pre>
      <h3>Laravel, in .env</h3>
      <pre class="redis-snippet">{laravelSnippet(props.socket, props.password)}</pre>
    </section>
  );
}

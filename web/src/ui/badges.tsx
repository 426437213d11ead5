// Feature flags as badges, and a running/stopped dot.
import './ui.css';

export const FEATURE_LABELS: [string, string][] = [
  ['aftp', 'Anonymous FTP'],
  ['cgi', 'CGI'],
  ['php', 'PHP'],
  ['ssl', 'SSL'],
  ['ssh', 'SSH'],
  ['cron', 'Cron'],
  ['sysinfo', 'System info'],
  ['spam', 'Spam filter'],
  ['catchall', 'Catch-all'],
  ['dnscontrol', 'DNS control'],
  ['login_keys', 'Login keys'],
  ['suspend_at_limit', 'Suspend at limit'],
  ['jail', 'Jailed shell'],
  ['git', 'Git'],
  ['wordpress', 'WordPress'],
  ['redis', 'Redis'],
  ['clamav', 'ClamAV'],
  ['auto_security_txt', 'security.txt'],
  ['userssh', 'User SSH'],
  ['dns', 'DNS'],
  ['serverip', 'Server IP'],
  ['oversell', 'Oversell'],
];

export function FeatureBadges(props: { features: Record<string, unknown> | null | undefined }) {
  const features = props.features ?? {};
  return (
    <ul class="feature-badges">
      {FEATURE_LABELS.filter(([key]) => key in features).map(([key, label]) => {
        const on = features[key] === true;
        return (
          <li key={key} class={on ? 'badge' : 'badge muted'}>
            {on ? label : label + ' off'}
          </li>
        );
      })}
    </ul>
  );
}

export function RunningIndicator(props: { on: boolean; label?: string }) {
  return (
    <span class={props.on ? 'running on' : 'running off'}>
      <span class="running-dot" aria-hidden="true" />
      {props.label ?? (props.on ? 'running' : 'stopped')}
    </span>
  );
}

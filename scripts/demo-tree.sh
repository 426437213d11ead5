#!/bin/sh
# Writes a small DirectAdmin server into DIR for development and tests:
#
#   DIR/directadmin            the DirectAdmin tree (conf, data, custombuild)
#   DIR/zorvik/custom/zorvik.conf
#                              the panel's own settings: the file and folder
#                              locations point inside DIR, port 2300; the
#                              host programs, writes and the task processor
#                              are left to the tests (see --sandbox)
#   DIR/home, DIR/etc, DIR/var, DIR/sys
#                              the system files a real server keeps beside the
#                              tree (homes, mail, named, FTP logins, byte logs)
#
# With --sandbox (what `make run` uses) DIR/bin holds stand-ins of the host
# programs: each appends its name and arguments to DIR/log/programs.log and
# answers as much as the screens need (keeping state in DIR/var: units,
# crontabs); the ones whose work is only inside DIR (git, ssh-keygen, mkdir,
# chown, runuser) run the real tool. The custom file then also points every
# location setting inside DIR and every host program setting (*_bin) at its
# stand-in, switches writes on, selects the panel's own task processor (queued work is done without
# DirectAdmin) and lets the process list signal only the panel's own
# processes (process_actions=own).
#
# Development mode answers every demo account with the uid 1016 and gid 1017
# (cmd/zorvik/serve.cpp); run as root, the script gives the homes to those
# ids so that the panel, acting as an account, can write there.
#
# Accounts: the administrator "admin" (no domain), the reseller "resel", and
# the users "alice" (two domains), "bob" (created by resel) and "carol"
# (suspended). Every run removes and rewrites these directories, so the tree
# is always the same; nothing outside DIR is touched. DIR must be empty or
# hold a tree of an earlier run (marked by DIR/.zorvik-demo): the script
# refuses any other directory rather than delete what it did not write.
#
# Usage: scripts/demo-tree.sh [--sandbox] DIR
set -eu

SANDBOX=no
if [ "${1:-}" = --sandbox ]; then
  SANDBOX=yes
  shift
fi
if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 [--sandbox] DIR" >&2
  exit 2
fi
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
if [ -n "$(ls -A "$DIR")" ] && [ ! -f "$DIR/.zorvik-demo" ]; then
  echo "$0: $DIR is not empty and holds no demo tree; refusing to overwrite it" >&2
  exit 1
fi

DA=$DIR/directadmin
DATA=$DA/data
ADMIN=$DATA/admin
USERS=$DATA/users
HOME_ROOT=$DIR/home
MAIL_ROOT=$DIR/etc/virtual
NAMED_DIR=$DIR/var/named
NAMED_CONF=$DIR/etc/named.conf
# The web server's per-domain byte logs, laid out as under /var/log/httpd. The
# panel reads the host's own directory; these match the tally figures below
# for tests that point the tally check here.
BYTES_DIR=$DIR/var/log/httpd/domains

rm -rf "$DA" "$DIR/zorvik" "$DIR/home" "$DIR/etc" "$DIR/var" "$DIR/sys" "$DIR/bin" "$DIR/log" \
  "$DIR/admin_backups"
umask 022
: >"$DIR/.zorvik-demo"

NS1=ns1.example.test
NS2=ns2.example.test
SERVER_IP=192.0.2.10
RESEL_IP=192.0.2.20

# Key=value data files are written sorted by key, as DirectAdmin writes them.
sorted() { LC_ALL=C sort -t '=' -k 1,1; }

# merged: key=value lines where a later line of a key replaces an earlier one
# (the layers of a user.conf), sorted by key.
merged() {
  awk -F= '{ if (!($1 in v)) order[++n] = $1; v[$1] = $0 }
           END { for (i = 1; i <= n; i++) print v[order[i]] }' | sorted
}

# put FILE: standard input to FILE, parent directories made. (Data files get
# mode 0600 at the end, in one pass.)
put() {
  [ -d "${1%/*}" ] || mkdir -p "${1%/*}"
  cat >"$1"
}

# ---------------------------------------------------------------- conf ----

put "$DA/conf/directadmin.conf" <<EOF
servername=server.example.test
port=2222
ssl=0
ns1=$NS1
ns2=$NS2
ethernet_dev=eth0
ipv6=0
quotas=0
max_username_length=10
session_minutes=60
brute_force_time_limit=1200
unblock_brute_ip_time=86400
letsencrypt=1
nginx=0
nginx_proxy=0
timeout=60
EOF

# --------------------------------------------------------- custombuild ----

put "$DA/custombuild/options.conf" <<'EOF'
#PHP settings
php1_release=8.3
php1_mode=php-fpm
php2_release=8.1
php2_mode=php-fpm
php3_release=no
php3_mode=php-fpm
php4_release=no
php4_mode=php-fpm
opcache=yes
#MySQL settings
mysql=10.11
mysql_inst=mariadb
mysql_backup=yes
#WEB server settings
webserver=apache
apache_mpm=auto
modsecurity=no
#FTP settings
ftpd=proftpd
#Mail settings
exim=yes
dovecot=yes
spamd=rspamd
clamav=no
#Applications
phpmyadmin=yes
roundcube=yes
redis=no
#Statistics
awstats=no
webalizer=yes
EOF

# ---------------------------------------------------------- templates ----

mkdir -p "$DATA/templates/custom"
put "$DATA/templates/named.db" <<'EOF'
$TTL |DEFAULT_TTL|
@	IN	SOA	|NS1|	|EMAIL| (
						|SERIAL|
						3600
						3600
						1209600
						86400 )

|NS|

|A|
|AAAA|

|MX|

|TXT|
EOF
put "$DATA/templates/zone.conf" <<'EOF'
zone "|DOMAIN|" { type master; file "|PATH|/|DOMAIN|.db"; };
EOF
# The PHP settings an account may override per domain.
put "$DATA/templates/php_settings.json" <<'EOF'
{
  "ini": {
    "display_errors": { "type": "bool", "default": false },
    "error_reporting": {
      "type": "list",
      "default": "E_ALL & ~E_DEPRECATED",
      "values": { "E_ALL": "All errors and warnings", "E_ALL & ~E_DEPRECATED": "All but deprecation notices" }
    },
    "max_execution_time": { "type": "int", "default": 30, "range": "0-3600" },
    "memory_limit": { "type": "text", "default": "256M" },
    "post_max_size": { "type": "text", "default": "64M" },
    "upload_max_filesize": { "type": "text", "default": "64M" }
  }
}
EOF
: | put "$DATA/task.queue"

# ---------------------------------------------------------- data/admin ----

printf 'admin\n' | put "$ADMIN/admin.list"
printf 'resel\n' | put "$ADMIN/reseller.list"
printf '%s\n%s\n' "$SERVER_IP" "$RESEL_IP" | put "$ADMIN/ip.list"
# IP data files keep their key order (not sorted).
put "$ADMIN/ips/$SERVER_IP" <<'EOF'
gateway=192.0.2.1
netmask=255.255.255.0
ns=
reseller=admin
status=server
value=0
EOF
put "$ADMIN/ips/$RESEL_IP" <<'EOF'
gateway=192.0.2.1
netmask=255.255.255.0
ns=
reseller=resel
status=shared
value=0
EOF
printf '1004\n' | put "$ADMIN/high_uid.number"
printf '1004\n' | put "$ADMIN/high_gid.number"
# The administrator's backups go to a folder of the demo.
mkdir -p "$DIR/admin_backups"
printf 'local_path=%s\n' "$DIR/admin_backups" | put "$ADMIN/backup.conf"
put "$ADMIN/services.status" <<'EOF'
directadmin=ON
exim=ON
dovecot=ON
httpd=ON
mysqld=ON
named=ON
proftpd=ON
sshd=ON
php-fpm83=ON
php-fpm81=ON
rspamd=OFF
clamd=OFF
EOF

# The reseller package of the administrators.
printf 'resel_basic\n' | put "$ADMIN/packages.list"
sorted <<'EOF' | put "$ADMIN/packages/resel_basic.pkg"
bandwidth=102400
quota=20480
inode=unlimited
vdomains=20
nsubdomains=unlimited
nemails=unlimited
nemailf=unlimited
nemailml=0
nemailr=unlimited
mysql=20
domainptr=unlimited
ftp=unlimited
nusers=10
aftp=OFF
cgi=OFF
php=ON
ssl=ON
ssh=OFF
cron=ON
sysinfo=ON
spam=ON
catchall=OFF
dnscontrol=ON
login_keys=ON
suspend_at_limit=ON
userssh=OFF
dns=ON
serverip=OFF
oversell=OFF
language=en
skin=evolution
EOF

sorted <<'EOF' | put "$ADMIN/admin.usage"
bandwidth=24.7
quota=1210.5
inode=14820
vdomains=5
nsubdomains=1
nemails=6
nemailf=1
nemailml=0
nemailr=0
mysql=3
domainptr=1
ftp=5
nusers=5
EOF
sorted <<'EOF' | put "$ADMIN/admin.allocation"
bandwidth=unlimited
quota=unlimited
inode=unlimited
vdomains=unlimited
nsubdomains=unlimited
nemails=unlimited
nemailf=unlimited
nemailml=unlimited
nemailr=unlimited
mysql=unlimited
domainptr=unlimited
ftp=unlimited
nusers=unlimited
EOF

# ----------------------------------------------------------- accounts ----

LIMIT_KEYS="bandwidth quota inode vdomains nsubdomains nemails nemailf nemailml nemailr mysql domainptr ftp"
FEATURE_KEYS="aftp cgi php ssl ssh cron sysinfo spam catchall dnscontrol login_keys suspend_at_limit jail git wordpress redis clamav auto_security_txt"
RESELLER_FEATURE_KEYS="userssh dns serverip oversell"

# The keys every account's user.conf carries besides its package's.
# Arguments: name usertype creator package domain ip suspended date_created.
account_keys() {
  cat <<EOF
account=ON
additional_bandwidth=0
creator=$3
date_created=$8
demo=no
domain=$5
email=$1@${5:-server.example.test}
ip=$6
language=en
name=$1
notify_on_all_twostep_auth_failures=yes
ns1=$NS1
ns2=$NS2
package=$4
sentnotice_quota_full=no
sentwarning_bandwidth=no
sentwarning_inode=no
sentwarning_quota=no
skin=evolution
suspended=$7
twostep_auth=no
username=$1
usertype=$2
zoom=100
EOF
}

# Every key of a user package except the ones user.conf does not keep.
package_keys() {
  grep -v '^email_daily_limit_pkg=' "$1"
}

# usage NAME FILE bandwidth quota inode vdomains nsubdomains nemails mysql ftp
#   domainptr nemailf: the usage counters of an account.
usage() {
  sorted <<EOF | put "$2"
bandwidth=$3
quota=$4
quota_without_system=$4
inode=$5
vdomains=$6
nsubdomains=$7
nemails=$8
nemailf=${12}
nemailml=0
nemailr=0
mysql=$9
domainptr=${11}
ftp=${10}
db_quota=0
email_quota=0
other_quota=0
email_deliveries=0
email_deliveries_incoming=0
email_deliveries_outgoing=0
redis_enabled=no
EOF
}

# common_user_files NAME: the small files every account directory holds.
common_user_files() {
  d=$USERS/$1
  printf 'MAILTO=\nPATH=/usr/local/php83/bin:/usr/local/bin:%s/.local/bin:%s/bin:/usr/bin:/usr/local/sbin:/usr/sbin\n' \
    "$HOME_ROOT/$1" "$HOME_ROOT/$1" | put "$d/crontab.conf"
  printf 'ON=yes\nactive=yes\nemail=%s\nnew=0\nnewticket=0\n' "$2" | put "$d/ticket.conf"
  : | put "$d/tickets.list"
  : | put "$d/ftp.passwd"
}

# domain OWNER DOMAIN IP [bandwidth_used quota_used]: a hosted domain with its
# data files, home folders, mail directory, zone and name-server registration.
domain() {
  owner=$1 dom=$2 ip=$3
  dd=$USERS/$owner/domains
  sorted <<EOF | put "$dd/$dom.conf"
UseCanonicalName=OFF
active=yes
bandwidth=unlimited
cgi=OFF
defaultdomain=${6:-yes}
domain=$dom
force_ssl=no
ip=$ip
open_basedir=ON
php=ON
quota=unlimited
safemode=OFF
ssl=ON
suspended=${7:-no}
username=$owner
EOF
  sorted <<EOF | put "$dd/$dom.ftp"
Anonymous=no
AnonymousUpload=no
AuthUserFile=$USERS/$owner/ftp.passwd
DefaultRoot=$HOME_ROOT/$owner/domains/$dom/public_ftp
ExtendedLog=/var/log/proftpd/$ip.bytes
MaxClients=10
MaxLoginAttempts=3
ServerAdmin=webmaster@$dom
ServerName=ProFTPd
defaultdomain=${6:-yes}
ip=$ip
EOF
  printf '%s\n' "$ip" | put "$dd/$dom.ip_list"
  : | put "$dd/$dom.subdomains"
  printf 'bandwidth=%s\nlog_quota=0.1\nquota=%s\n' "${4:-0}" "${5:-0}" | put "$dd/$dom.usage"

  h=$HOME_ROOT/$owner/domains/$dom
  mkdir -p "$h/public_html" "$h/public_ftp" "$h/logs" "$h/stats" "$h/awstats" "$h/.htpasswd"
  ln -sfn ./public_html "$h/private_html"
  printf '<!doctype html>\n<title>%s</title>\n<h1>%s</h1>\n' "$dom" "$dom" >"$h/public_html/index.html"
  mkdir -p "$HOME_ROOT/$owner/imap/$dom"

  m=$MAIL_ROOT/$dom
  mkdir -p "$m/reply" "$m/limit"
  chmod 711 "$m"
  chmod 700 "$m/limit"
  # The system mailbox; "!" is a locked hash that matches no password. The
  # gid is the system group mail's, as the panel writes it.
  printf '%s:!:%s:%s::%s:/bin/false:userdb_quota_rule=*:bytes=0M userdb_quota_storage_size=0M\n' \
    "$owner" "$(uid_of "$owner")" "$MAIL_GID" "$HOME_ROOT/$owner" | put "$m/passwd"
  printf '%s:0\n' "$owner" | put "$m/quota"
  printf '*: :fail:\n' | put "$m/aliases"
  printf 'high_score=15\nhigh_score_block=no\nwhere=inbox\n' | put "$m/filter.conf"
  : | put "$m/autoresponder.conf"
  : | put "$m/vacation.conf"
  printf '%s\n' -1 >"$m/limit/$owner"
  printf '%s\n' "$dom" >>"$MAIL_ROOT/domains"
  printf '%s: %s\n' "$dom" "$owner" >>"$MAIL_ROOT/domainowners"

  mkdir -p "$NAMED_DIR"
  cat >"$NAMED_DIR/$dom.db" <<EOF
\$TTL 14400
@	IN	SOA	$NS1.	hostmaster.$dom. (
						2024030501
						3600
						3600
						1209600
						86400 )

$dom.	14400	IN	NS	$NS1.
$dom.	14400	IN	NS	$NS2.

ftp	14400	IN	A	$ip
mail	14400	IN	A	$ip
pop	14400	IN	A	$ip
$dom.	14400	IN	A	$ip
smtp	14400	IN	A	$ip
www	14400	IN	A	$ip

$dom.	14400	IN	MX	10 mail.$dom.

$dom.	14400	IN	TXT	"v=spf1 a mx ip4:$ip ~all"
EOF
  printf 'zone "%s" { type master; file "%s/%s.db"; };\n' "$dom" "$NAMED_DIR" "$dom" >>"$NAMED_CONF"
}

# mailbox OWNER DOMAIN NAME QUOTA_MB: a virtual mailbox (locked: "!" matches
# no password) with its quota, send limit and mail folders, as the panel
# writes one.
mailbox() {
  m=$MAIL_ROOT/$2
  f=$HOME_ROOT/$1/imap/$2/$3
  printf '%s:!:%s:%s::%s:/bin/false:userdb_quota_rule=*:bytes=%sM userdb_quota_storage_size=%sM\n' \
    "$3" "$(uid_of "$1")" "$MAIL_GID" "$f" "$4" "$4" >>"$m/passwd"
  printf '%s:%s\n' "$3" "$(($4 * 1048576))" >>"$m/quota"
  printf '%s\n' -1 >"$m/limit/$3"
  mkdir -p "$f/Maildir/cur" "$f/Maildir/new" "$f/Maildir/tmp"
}

# forwarder DOMAIN NAME DESTINATIONS: a forwarder line of the domain's aliases.
forwarder() {
  printf '%s: %s\n' "$2" "$3" >>"$MAIL_ROOT/$1/aliases"
}

# The gid of the system group mail (12 where there is none).
MAIL_GID=$(getent group mail 2>/dev/null | cut -d: -f3)
MAIL_GID=${MAIL_GID:-12}

uid_of() {
  case $1 in
    admin) echo 1000 ;;
    resel) echo 1001 ;;
    alice) echo 1002 ;;
    bob) echo 1003 ;;
    carol) echo 1004 ;;
  esac
}

# home NAME: the home tree of an account without its domains.
home() {
  h=$HOME_ROOT/$1
  mkdir -p "$h/domains" "$h/Maildir/cur" "$h/Maildir/new" "$h/Maildir/tmp" "$h/imap" \
    "$h/.spamassassin" "$h/tmp" "$h/backups" "$h/.php"
  if [ -n "${2:-}" ]; then
    ln -sfn "./domains/$2/public_html" "$h/public_html"
  fi
  printf '%s:!:%s:%s:system:%s:/bin/false\n' "$1" "$(uid_of "$1")" "$(uid_of "$1")" "$h" \
    >>"$DIR/etc/proftpd.passwd"
}

# reseller_files NAME IP USERS...: what makes an account a reseller.
reseller_files() {
  d=$USERS/$1
  ip=$2
  shift 2
  : | put "$d/users.list"
  for u in "$@"; do printf '%s\n' "$u" >>"$d/users.list"; done
  printf '%s\n' "$ip" | put "$d/ip.list"
  printf 'Welcome to |domain|.\n\nYour hosting account is ready. Sign in at https://server.example.test:2222/.\n' \
    | put "$d/u_welcome.txt"
  mkdir -p "$d/packages"
}

mkdir -p "$MAIL_ROOT" "$DIR/etc"
: >"$MAIL_ROOT/domains"
: >"$MAIL_ROOT/domainowners"
: >"$NAMED_CONF"
: >"$DIR/etc/proftpd.passwd"

# --- admin: the administrator, created when DirectAdmin was installed.
A=$USERS/admin
{
  account_keys admin admin root admin "" "$SERVER_IP" no "Mon Jan 8 09:15:00 2024"
  for k in $LIMIT_KEYS nusers; do echo "$k=unlimited"; done
  for k in $FEATURE_KEYS $RESELLER_FEATURE_KEYS; do echo "$k=ON"; done
} | merged | put "$A/user.conf"
usage admin "$A/user.usage" 2.1 35.4 812 0 0 0 0 0 0 0
: | put "$A/domains.list"
printf '%s\n' "$SERVER_IP" | put "$A/user_ip.list"
common_user_files admin admin@server.example.test
reseller_files admin "$SERVER_IP" alice carol resel
{
  for k in $LIMIT_KEYS nusers; do echo "$k=unlimited"; done
  for k in $FEATURE_KEYS $RESELLER_FEATURE_KEYS; do echo "$k=ON"; done
  cat <<EOF
ip=shared
ips=0
ns1=$NS1
ns2=$NS2
package=admin
subject=Your account for |domain| is now ready for use.
additional_bandwidth=0
sentwarning_bandwidth=no
sentwarning_inode=no
sentwarning_quota=no
EOF
} | sorted | put "$A/reseller.conf"
sorted <<'EOF' | put "$A/reseller.allocation"
bandwidth=20480
quota=4096
inode=0
vdomains=6
nsubdomains=20
nemails=40
nemailf=0
nemailml=0
nemailr=0
mysql=10
domainptr=10
ftp=10
nusers=3
EOF
sorted <<'EOF' | put "$A/reseller.usage"
bandwidth=18.6
quota=1130.2
inode=13600
vdomains=5
nsubdomains=1
nemails=5
nemailf=1
nemailml=0
nemailr=0
mysql=3
domainptr=1
ftp=4
nusers=4
EOF
# The administrator's user package.
printf 'basic\n' | put "$A/packages.list"
sorted <<'EOF' | put "$A/packages/basic.pkg"
bandwidth=10240
quota=2048
inode=unlimited
vdomains=3
nsubdomains=10
nemails=20
nemailf=unlimited
nemailml=0
nemailr=unlimited
mysql=5
domainptr=5
ftp=5
aftp=OFF
cgi=OFF
php=ON
ssl=ON
ssh=OFF
cron=ON
sysinfo=ON
spam=ON
catchall=OFF
dnscontrol=ON
login_keys=OFF
suspend_at_limit=ON
email_daily_limit=500
language=en
skin=evolution
EOF
home admin
# DirectAdmin's nightly tally: the administrator has no domain, so no web traffic.
put "$A/bandwidth.tally" <<'EOF'
2048=type=tally&time=1730505900&http_bw_total=0&http_ul_total=0&ftp_bw_total=0&da_bw_total=2048
3072=type=tally&time=1730592300&http_bw_total=0&http_ul_total=0&ftp_bw_total=0&da_bw_total=3072
EOF

# --- resel: a reseller of the administrator, with one domain.
R=$USERS/resel
{
  for k in $FEATURE_KEYS; do echo "$k=OFF"; done
  grep -v '^nusers=' "$ADMIN/packages/resel_basic.pkg"
  account_keys resel reseller admin resel_basic resel.test "$RESEL_IP" no "Tue Mar 5 14:03:22 2024"
} | merged | put "$R/user.conf"
usage resel "$R/user.usage" 3.2 84.6 1210 1 0 1 0 1 0 0
printf 'resel.test\n' | put "$R/domains.list"
printf '%s\n' "$RESEL_IP" | put "$R/user_ip.list"
common_user_files resel resel@resel.test
reseller_files resel "$RESEL_IP" bob
{
  cat "$ADMIN/packages/resel_basic.pkg"
  cat <<EOF
ip=shared
ips=1
ns1=$NS1
ns2=$NS2
package=resel_basic
subject=Your account for |domain| is now ready for use.
additional_bandwidth=0
sentwarning_bandwidth=no
sentwarning_inode=no
sentwarning_quota=no
EOF
} | sorted | put "$R/reseller.conf"
sorted <<'EOF' | put "$R/reseller.allocation"
bandwidth=5120
quota=1024
inode=0
vdomains=1
nsubdomains=5
nemails=10
nemailf=0
nemailml=0
nemailr=0
mysql=2
domainptr=2
ftp=2
nusers=1
EOF
sorted <<'EOF' | put "$R/reseller.usage"
bandwidth=5.4
quota=310.3
inode=4580
vdomains=1
nsubdomains=1
nemails=2
nemailf=1
nemailml=0
nemailr=0
mysql=1
domainptr=0
ftp=1
nusers=1
EOF
printf 'starter\n' | put "$R/packages.list"
sorted <<'EOF' | put "$R/packages/starter.pkg"
bandwidth=5120
quota=1024
inode=unlimited
vdomains=1
nsubdomains=5
nemails=10
nemailf=unlimited
nemailml=0
nemailr=unlimited
mysql=2
domainptr=2
ftp=2
aftp=OFF
cgi=OFF
php=ON
ssl=ON
ssh=OFF
cron=ON
sysinfo=ON
spam=ON
catchall=OFF
dnscontrol=OFF
login_keys=OFF
suspend_at_limit=ON
email_daily_limit=200
language=en
skin=evolution
EOF
domain resel resel.test "$RESEL_IP" 3.2 84.6
home resel resel.test
mailbox resel resel.test office 100
put "$R/bandwidth.tally" <<'EOF'
6168=type=tally&time=1730592300&http_bw_total=5144&http_ul_total=24&ftp_bw_total=0&da_bw_total=1024
EOF
printf '4096 0\n1024 24\n' | put "$BYTES_DIR/resel.test.bytes.1"

# --- alice: a user of the administrator with two domains and a pointer.
U=$USERS/alice
{
  for k in $FEATURE_KEYS; do echo "$k=OFF"; done
  package_keys "$A/packages/basic.pkg"
  account_keys alice user admin basic alice.test "$SERVER_IP" no "Wed Jun 12 10:42:07 2024"
} | merged | put "$U/user.conf"
usage alice "$U/user.usage" 12.4 512.3 6210 2 2 3 2 2 2 1
printf 'alice.test\nalice-shop.test\n' | put "$U/domains.list"
printf '%s\n' "$SERVER_IP" | put "$U/user_ip.list"
common_user_files alice alice@alice.test
domain alice alice.test "$SERVER_IP" 10.9 480.2
domain alice alice-shop.test "$SERVER_IP" 1.5 32.1 no
printf 'blog\nshop\n' | put "$U/domains/alice.test.subdomains"
printf 'alice-alias.test=alias\nalice-old.test=pointer\n' | put "$U/domains/alice.test.pointers"
home alice alice.test
# The three mailboxes and the forwarder user.usage counts.
mailbox alice alice.test hello 200
mailbox alice alice.test news 100
mailbox alice alice-shop.test orders 500
forwarder alice-shop.test sales orders@alice-shop.test
# Three tally runs, the latest last; rotation 1 of the byte logs belongs to it.
put "$U/bandwidth.tally" <<'EOF'
15800=type=tally&time=1730419500&http_bw_total=12800&http_ul_total=512&ftp_bw_total=0&da_bw_total=3000
8548=type=tally&time=1730505900&http_bw_total=5548.0&http_ul_total=128&ftp_bw_total=1000&da_bw_total=2000
16832=type=tally&time=1730592300&http_bw_total=12832&http_ul_total=1380&ftp_bw_total=0&da_bw_total=4000
EOF
printf '8192 1024\n512 0\n2048 256\n' | put "$BYTES_DIR/alice.test.bytes.1"
printf '700 100\n' | put "$BYTES_DIR/alice-shop.test.bytes.1"
printf '4096 128\n1024 0\n' | put "$BYTES_DIR/alice.test.bytes.2"
printf '300 0\n' | put "$BYTES_DIR/alice-shop.test.bytes.2"
printf '2048 0\n10240 512\n' | put "$BYTES_DIR/alice.test.bytes.3"

# --- bob: a user of the reseller resel, on the reseller's address.
U=$USERS/bob
{
  for k in $FEATURE_KEYS; do echo "$k=OFF"; done
  package_keys "$R/packages/starter.pkg"
  account_keys bob user resel starter bob.test "$RESEL_IP" no "Fri Aug 30 16:20:45 2024"
} | merged | put "$U/user.conf"
usage bob "$U/user.usage" 5.4 310.3 4580 1 1 2 1 1 0 1
printf 'bob.test\n' | put "$U/domains.list"
printf '%s\n' "$RESEL_IP" | put "$U/user_ip.list"
common_user_files bob bob@bob.test
domain bob bob.test "$RESEL_IP" 5.4 310.3
home bob bob.test
put "$U/bandwidth.tally" <<'EOF'
4500=type=tally&time=1730505900&http_bw_total=4500&http_ul_total=500&ftp_bw_total=0&da_bw_total=0
7512=type=tally&time=1730592300&http_bw_total=7000&http_ul_total=1000&ftp_bw_total=512&da_bw_total=0
EOF
printf '6000 1000\n' | put "$BYTES_DIR/bob.test.bytes.1"
printf '1500 0\n2500 500\n' | put "$BYTES_DIR/bob.test.bytes.2"

# --- carol: a suspended user of the administrator.
U=$USERS/carol
{
  for k in $FEATURE_KEYS; do echo "$k=OFF"; done
  package_keys "$A/packages/basic.pkg"
  account_keys carol user admin basic carol.test "$SERVER_IP" yes "Thu Oct 17 08:05:31 2024"
  echo "suspended_reason=billing"
} | merged | put "$U/user.conf"
usage carol "$U/user.usage" 0.3 48.9 420 1 0 1 0 1 0 0
printf 'carol.test\n' | put "$U/domains.list"
printf '%s\n' "$SERVER_IP" | put "$U/user_ip.list"
common_user_files carol carol@carol.test
domain carol carol.test "$SERVER_IP" 0.3 48.9 yes yes
home carol carol.test
mailbox carol carol.test billing 50
put "$U/bandwidth.tally" <<'EOF'
256=type=tally&time=1730592300&http_bw_total=256&http_ul_total=0&ftp_bw_total=0&da_bw_total=0
EOF
printf '256 0\n' | put "$BYTES_DIR/carol.test.bytes.1"

# --------------------------------------------------- usage and history ----

# What the statistics screens read, matching each account's user.usage: this
# month's bandwidth by day (bandwidth.tally.cache, DirectAdmin's tally),
# where the disk space goes (du_breakdown.list) and a few earlier sign-ins
# (login.hist, which DirectAdmin writes and the panel only reads).
MONTH=$(date +%Y-%m)
# stats NAME BANDWIDTH_MB QUOTA_MB
stats() {
  d=$USERS/$1
  awk -v m="$MONTH" -v mb="$2" 'BEGIN {
    total = int(mb * 1048576 + 0.5); split("40 35 25", share, " "); left = total
    for (i = 1; i <= 3; i++) {
      day = (i < 3) ? int(total * share[i] / 100) : left; left -= day
      http = int(day * 0.8); ftp = int(day * 0.05); email = day - http - ftp
      printf "%s-%02d=http=%d&http_ul=%d&ftp=%d&email=%d&email_count=%d&da=0&other=0&total=%d\n",
        m, i, http, int(http / 20), ftp, email, 3 * i, day
      th += http; tf += ftp; te += email
    }
    printf "total=http=%d&http_ul=%d&ftp=%d&email=%d&email_count=18&da=0&other=0&total=%d\n",
      th, int(th / 20), tf, te, total
  }' | put "$d/bandwidth.tally.cache"
  awk -v mb="$3" 'BEGIN {
    total = int(mb * 1048576 + 0.5); web = int(total * 0.7); mail = int(total * 0.2)
    printf "domains=descriptor=Web+sites+(domains)&size=%d&counted=1\n", web
    printf "imap=descriptor=Mail+(imap,+Maildir)&size=%d&counted=1\n", mail
    printf "other=descriptor=Other+files+of+the+home&size=%d&counted=1\n", total - web - mail
  }' | put "$d/du_breakdown.list"
  {
    printf '1=attempts=0&lastaccess=%s-01+09:12:44&lasthostaccess=198.51.100.7\n' "$MONTH"
    printf '2=attempts=1&lastaccess=%s-02+18:03:10&lasthostaccess=203.0.113.24\n' "$MONTH"
  } | put "$d/login.hist"
}
stats admin 2.1 35.4
stats resel 3.2 84.6
stats alice 12.4 512.3
stats bob 5.4 310.3
stats carol 0.3 48.9

# ------------------------------------------------------- system files ----

# DirectAdmin's data files and the mail files are private to their owners.
find "$DA/conf" "$DATA" "$DA/custombuild" "$MAIL_ROOT" -type f -exec chmod 600 {} +
chmod 644 "$DATA/templates/named.db" "$DATA/templates/zone.conf" "$MAIL_ROOT"/*/limit/*
chmod 644 "$DATA/templates/php_settings.json"
chmod 640 "$MAIL_ROOT/domains" "$MAIL_ROOT/domainowners" "$NAMED_CONF" "$DIR/etc/proftpd.passwd"
mkdir -p "$DIR/var/log/exim" "$DIR/etc/systemd/system" "$DIR/etc/zorvik/redis" "$DIR/sys/fs/cgroup"
: >"$DIR/var/log/exim/mainlog"

# ---------------------------------------------------------- stand-ins ----

# The ids development mode gives every demo account. As root the homes (and
# so the site and mail folders in them) become theirs and the stand-in runuser
# takes them on; otherwise the panel cannot change identity and works with the
# caller's own.
if [ "$(id -u)" = 0 ]; then
  DEV_UID=1016 DEV_GID=1017
else
  DEV_UID=$(id -u) DEV_GID=$(id -g)
fi
for u in admin resel alice bob carol; do
  chown -R "$DEV_UID:$DEV_GID" "$HOME_ROOT/$u"
done
if [ "$SANDBOX" = yes ] && [ "$(id -u)" = 0 ] &&
  ! setpriv --reuid="$DEV_UID" --regid="$DEV_GID" --clear-groups -- test -w "$HOME_ROOT/alice"; then
  echo "$0: warning: uid $DEV_UID cannot reach $HOME_ROOT (a folder above it is closed to" \
    "others; chmod o+x it), so the file manager and the work done as an account will fail" >&2
fi

# What the resource usage screen reads of the slice of that uid.
slice=$DIR/sys/fs/cgroup/user.slice/user-$DEV_UID.slice
mkdir -p "$slice"
echo 52428800 >"$slice/memory.current"
echo 12 >"$slice/pids.current"
printf 'usage_usec 734000000\nuser_usec 601000000\nsystem_usec 133000000\n' >"$slice/cpu.stat"

BIN=$DIR/bin
# The stand-ins of the sandbox, with their state and call log. (The body is
# not indented: the stand-ins are here-documents.)
if [ "$SANDBOX" = yes ]; then
CALLS=$DIR/log/programs.log
STATE=$DIR/var/lib/zorvik-demo
mkdir -p "$BIN" "$DIR/log" "$STATE/units" "$DIR/var/spool/cron/crontabs" "$DIR/zorvik/bin"
: >"$CALLS"

# standin NAME: a stand-in DIR/bin/NAME whose body is standard input, after a
# header that records the call (the name and the arguments, one line) and sets
# DEMO, STATE, DEV_UID and DEV_GID.
standin() {
  {
    printf '#!/bin/sh\n# Demo stand-in for %s, written by scripts/demo-tree.sh.\n' "$1"
    printf "DEMO='%s' STATE='%s' DEV_UID=%s DEV_GID=%s\n" "$DIR" "$STATE" "$DEV_UID" "$DEV_GID"
    printf '{ printf %%s %s; for a in "$@"; do printf " %%s" "$a"; done; echo; } >>"%s"\n' "$1" "$CALLS"
    cat
  } >"$BIN/$1"
  chmod 755 "$BIN/$1"
}

# systemctl: a unit is active and enabled until the demo stops or disables
# it; the state is a file per unit.
standin systemctl <<'EOF'
[ "${1:-}" = --no-pager ] && shift
verb=${1:-} unit=${2:-}
f=$STATE/units/$unit
active=$(sed -n 1p "$f" 2>/dev/null) enabled=$(sed -n 2p "$f" 2>/dev/null)
active=${active:-active} enabled=${enabled:-enabled}
case $verb in
  show)
    printf 'ActiveState=%s\nUnitFileState=%s\nMainPID=0\nMemoryCurrent=[not set]\n' "$active" "$enabled"
    printf 'ActiveEnterTimestamp=Mon 2026-01-05 09:00:00 UTC\nLoadState=loaded\n' ;;
  start | restart | reload | reload-or-restart) active=active ;;
  stop) active=inactive ;;
  enable) enabled=enabled ;;
  disable) enabled=disabled ;;
  is-active) echo "$active"; [ "$active" = active ]; exit ;;
  is-enabled) echo "$enabled"; [ "$enabled" = enabled ]; exit ;;
  status) printf '* %s - %s (demo stand-in)\n     Active: %s\n' "$unit" "$unit" "$active"; exit 0 ;;
  daemon-reload) exit 0 ;;
esac
[ -n "$unit" ] && printf '%s\n%s\n' "$active" "$enabled" >"$f"
exit 0
EOF

# apt and apt-get: three updates wait; installing them changes nothing.
standin apt <<'EOF'
case " $* " in
  *" list "*)
    echo "Listing... Done"
    echo "curl/stable-security 7.88.1-10+deb12u9 amd64 [upgradable from: 7.88.1-10+deb12u8]"
    echo "openssl/stable-security 3.0.15-1~deb12u1 amd64 [upgradable from: 3.0.14-1~deb12u2]"
    echo "tzdata/stable-updates 2025b-0+deb12u1 all [upgradable from: 2024b-0+deb12u1]" ;;
  *)
    echo "Reading package lists... Done"
    echo "The demo installs nothing: 0 upgraded, 0 newly installed, 0 to remove." ;;
esac
EOF

standin shutdown <<'EOF'
echo "Reboot scheduled in 1 minute. This is the demo: nothing restarts."
EOF

# crontab -u USER -l | - | -r, with a file per account.
standin crontab <<'EOF'
[ "${1:-}" = -u ] || { echo "crontab (demo): -u USER is required" >&2; exit 1; }
f=$DEMO/var/spool/cron/crontabs/$2
case ${3:-} in
  -l) [ -f "$f" ] || { echo "no crontab for $2" >&2; exit 1; }; cat "$f" ;;
  -) cat >"$f" ;;
  -r) rm -f "$f" ;;
  *) echo "crontab (demo): unsupported arguments" >&2; exit 1 ;;
esac
EOF

standin rndc <<'EOF'
echo "server reload successful"
EOF

# runuser -u USER -- COMMAND... and runuser -l USER (the terminal's login
# shell): the command runs as the development ids, with no other groups.
standin runuser <<'EOF'
case ${1:-} in
  -u) user=$2; shift 2; [ "${1:-}" = -- ] && shift ;;
  -l) user=$2; cd "$DEMO/home/$user" || exit 1
      set -- /usr/bin/env -i "HOME=$DEMO/home/$user" "USER=$user" "LOGNAME=$user" \
        "TERM=${TERM:-xterm-256color}" PATH=/usr/local/bin:/usr/bin:/bin /bin/bash -l ;;
  *) echo "runuser (demo): unsupported arguments" >&2; exit 1 ;;
esac
[ "$#" -gt 0 ] || exit 1
if [ "$(id -u)" = 0 ]; then
  exec /usr/bin/setpriv --reuid="$DEV_UID" --regid="$DEV_GID" --clear-groups -- "$@"
fi
exec "$@"
EOF

# chown: an owner the system does not know (a demo account) is the
# development identity.
standin chown <<'EOF'
n=0
for a in "$@"; do
  n=$((n + 1))
  case $a in -*) continue ;; esac
  u=${a%%:*} g=
  case $a in *:*) g=${a#*:} ;; esac
  case $u in '' | *[!0-9]*) [ -z "$u" ] || getent passwd "$u" >/dev/null || u=$DEV_UID ;; esac
  case $g in '' | *[!0-9]*) [ -z "$g" ] || getent group "$g" >/dev/null || g=$DEV_GID ;; esac
  a=$u${g:+:$g}
  i=0
  for b in "$@"; do
    i=$((i + 1))
    if [ "$i" = 1 ]; then set --; fi
    if [ "$i" = "$n" ]; then set -- "$@" "$a"; else set -- "$@" "$b"; fi
  done
  break
done
exec /bin/chown "$@"
EOF

# Tools that only touch what they are given, inside the demo: the real ones.
for t in mkdir:/bin/mkdir git:/usr/bin/git ssh-keygen:/usr/bin/ssh-keygen; do
  printf 'exec %s "$@"\n' "${t#*:}" | standin "${t%%:*}"
done

# Account tools, quota, firewalls, addresses: recorded, nothing done.
for t in useradd groupadd usermod setquota csf firewall-cmd ufw ip startips; do
  printf 'exit 0\n' | standin "$t"
done
# chpasswd gets passwords on its standard input: read, never kept.
printf 'cat >/dev/null\n' | standin chpasswd

standin exim <<'EOF'
case ${1:-} in
  -bp) ;;
  -bV) echo "Exim version 4.97 #1 (demo stand-in)" ;;
esac
exit 0
EOF

standin mysql <<'EOF'
echo "mysql  Ver 15.1 Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64) using  EditLine wrapper"
EOF

standin redis-server <<'EOF'
echo "Redis server v=7.0.15 sha=00000000:0 malloc=jemalloc-5.3.0 bits=64 build=demo"
EOF
standin redis-cli <<'EOF'
case " $* " in
  *" --version "*) echo "redis-cli 7.0.15" ;;
  *" ping "*) echo "PONG" ;;
esac
exit 0
EOF

# clamscan and clamdscan: every file is clean.
for t in clamscan clamdscan; do
  standin "$t" <<'EOF'
for a in "$@"; do
  case $a in -*) ;; *) echo "$a: OK" ;; esac
done
printf '\n----------- SCAN SUMMARY -----------\nInfected files: 0\n'
EOF
done

standin php <<'EOF'
case ${1:-} in
  -v | --version) echo "PHP 8.3.14 (cli) (demo stand-in)" ;;
  *) echo "PHP does not run in the demo" >&2; exit 1 ;;
esac
EOF
standin wp <<'EOF'
echo "WP-CLI does not run in the demo" >&2
exit 1
EOF
standin imapsync <<'EOF'
echo "imapsync does not run in the demo: nothing was copied"
EOF
# CustomBuild's build script and the database engine's install script.
standin build <<'EOF'
echo "CustomBuild does not run in the demo: nothing was built or updated"
EOF
standin bash <<'EOF'
echo "The demo does not run ${1:-the script}: no engine was installed"
EOF

# The crontabs installed for the accounts: their crontab.conf's settings, as
# the panel would install them.
for u in admin resel alice bob carol; do
  {
    echo "# DO NOT EDIT THIS FILE - edit the master and reinstall."
    sed 's/^MAILTO=\(.*\)$/MAILTO="\1"/' "$USERS/$u/crontab.conf"
  } >"$DIR/var/spool/cron/crontabs/$u"
done
fi

# ------------------------------------------------------ panel settings ----

mkdir -p "$DIR/zorvik/backups" "$DIR/zorvik/jobs" "$DIR/zorvik/state"
chmod 700 "$DIR/zorvik/backups" "$DIR/zorvik/jobs" "$DIR/zorvik/state"
put "$DIR/zorvik/custom/zorvik.conf" <<EOF
port=2300
home_root=$HOME_ROOT
mail_root=$MAIL_ROOT
proftpd_passwd=$DIR/etc/proftpd.passwd
named_conf=$NAMED_CONF
named_dir=$NAMED_DIR
exim_mainlog=$DIR/var/log/exim/mainlog
systemd_dir=$DIR/etc/systemd/system
cgroup_root=$DIR/sys/fs/cgroup
redis_conf_dir=$DIR/etc/zorvik/redis
redis_unit_path=$DIR/etc/systemd/system/zorvik-redis@.service
backup_dir=$DIR/zorvik/backups
jobs_dir=$DIR/zorvik/jobs
EOF
# The sandbox: the locations the tests leave to the host inside DIR too,
# every host program a stand-in, writes on, the panel's own task processor,
# only its own processes to signal. (The tests bring the fakes they need
# themselves.)
if [ "$SANDBOX" = yes ]; then
  cat >>"$DIR/zorvik/custom/zorvik.conf" <<EOF
zone_owner=0:0
log_root=$DIR
wp_cli_phar=$DIR/zorvik/bin/wp-cli.phar
systemctl_bin=$BIN/systemctl
apt_bin=$BIN/apt
pkg_bin=$BIN/apt
shutdown_bin=$BIN/shutdown
crontab_bin=$BIN/crontab
rndc_bin=$BIN/rndc
runuser_bin=$BIN/runuser
mkdir_bin=$BIN/mkdir
chown_bin=$BIN/chown
useradd_bin=$BIN/useradd
groupadd_bin=$BIN/groupadd
usermod_bin=$BIN/usermod
chpasswd_bin=$BIN/chpasswd
setquota_bin=$BIN/setquota
git_bin=$BIN/git
ssh_keygen_bin=$BIN/ssh-keygen
exim_bin=$BIN/exim
mysql_bin=$BIN/mysql
redis_server_bin=$BIN/redis-server
redis_cli_bin=$BIN/redis-cli
clamscan_bin=$BIN/clamscan
clamdscan_bin=$BIN/clamdscan
wp_cli_bin=$BIN/wp
wp_php_bin=$BIN/php
imapsync_bin=$BIN/imapsync
csf_bin=$BIN/csf
firewall_cmd_bin=$BIN/firewall-cmd
ufw_bin=$BIN/ufw
ip_bin=$BIN/ip
startips_bin=$BIN/startips
build_bin=$BIN/build
db_engine_job_bin=$BIN/bash
writes=on
task_processor=zorvik
process_actions=own
EOF
fi
chmod 600 "$DIR/zorvik/custom/zorvik.conf"

echo "demo tree written to $DIR"

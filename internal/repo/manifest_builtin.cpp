// The manifest built into the executable (BuiltinManifestJSON of model.h).
#include "internal/repo/model.h"

namespace zorvik::repo {

// The built-in manifest; a file given with --manifest replaces it as a whole.
std::string_view BuiltinManifestJSON() {
  // A raw string, so backslashes reach the JSON parser unchanged: it turns "2\\.4\\.[0-9]+" into
  // the pattern 2\.4\.[0-9]+ with literal dots. The compiler checks none of the JSON, so a missing
  // comma shows only when the text is parsed. The parentheses in a pattern or tag mark the version
  // that replaces {v}: httpd-2.4.60.tar.bz2 gives 2.4.60. Patterns must also tell neighbours on
  // one page apart: "apr-" followed by a digit does not match apr-util-1.6.3. An entry sets "name"
  // where the URL's last part does not identify the product, as with composer.phar.
  static constexpr std::string_view kManifest = R"json({
  "_comment": "Components mirrored by zorvik repo, in processing order. Each names its group, an optional track (version prefix), how many versions to keep (default 2), whether it is large (only with --large), how its newest version is discovered (listing, github, pecl, phpjson, composer, jsonfield, pinned, same) and the files fetched per version. In file entries {v} is the version and {mm} its first two parts; verify is sums (upstream checksum file), sha256 (hash published by discovery) or tofu (hash of the first download recorded, nothing compared).",
  "components": [
    {
      "name": "php84",
      "group": "php",
      "track": "8.4.",
      "keep": 2,
      "discover": {
        "type": "phpjson",
        "url": "https://www.php.net/releases/index.php?json&version=8.4"
      },
      "files": [
        {
          "url": "https://www.php.net/distributions/php-{v}.tar.xz",
          "verify": "sha256"
        }
      ]
    },
    {
      "name": "php85",
      "group": "php",
      "track": "8.5.",
      "keep": 2,
      "discover": {
        "type": "phpjson",
        "url": "https://www.php.net/releases/index.php?json&version=8.5"
      },
      "files": [
        {
          "url": "https://www.php.net/distributions/php-{v}.tar.xz",
          "verify": "sha256"
        }
      ]
    },
    {
      "name": "php83",
      "group": "php",
      "track": "8.3.",
      "keep": 1,
      "discover": {
        "type": "phpjson",
        "url": "https://www.php.net/releases/index.php?json&version=8.3"
      },
      "files": [
        {
          "url": "https://www.php.net/distributions/php-{v}.tar.xz",
          "verify": "sha256"
        }
      ]
    },
    {
      "name": "apache2.4",
      "group": "web",
      "track": "2.4.",
      "keep": 2,
      "discover": {
        "type": "listing",
        "url": "https://dlcdn.apache.org/httpd/",
        "pattern": "httpd-(2\\.4\\.[0-9]+)\\.tar\\.bz2"
      },
      "files": [
        {
          "url": "https://dlcdn.apache.org/httpd/httpd-{v}.tar.bz2",
          "verify": "sums",
          "sums": "https://dlcdn.apache.org/httpd/httpd-{v}.tar.bz2.sha256",
          "fallback": "https://archive.apache.org/dist/httpd/httpd-{v}.tar.bz2"
        }
      ]
    },
    {
      "name": "apr",
      "group": "web",
      "track": "1.",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://dlcdn.apache.org/apr/",
        "pattern": "apr-(1\\.[0-9]+\\.[0-9]+)\\.tar\\.bz2"
      },
      "files": [
        {
          "url": "https://dlcdn.apache.org/apr/apr-{v}.tar.bz2",
          "verify": "sums",
          "sums": "https://dlcdn.apache.org/apr/apr-{v}.tar.bz2.sha256",
          "fallback": "https://archive.apache.org/dist/apr/apr-{v}.tar.bz2"
        }
      ]
    },
    {
      "name": "apr-util",
      "group": "web",
      "track": "1.",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://dlcdn.apache.org/apr/",
        "pattern": "apr-util-(1\\.[0-9]+\\.[0-9]+)\\.tar\\.bz2"
      },
      "files": [
        {
          "url": "https://dlcdn.apache.org/apr/apr-util-{v}.tar.bz2",
          "verify": "sums",
          "sums": "https://dlcdn.apache.org/apr/apr-util-{v}.tar.bz2.sha256",
          "fallback": "https://archive.apache.org/dist/apr/apr-util-{v}.tar.bz2"
        }
      ]
    },
    {
      "name": "nginx",
      "group": "web",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://nginx.org/download/",
        "pattern": "nginx-([0-9]+\\.[0-9]+\\.[0-9]+)\\.tar\\.gz"
      },
      "files": [
        {
          "url": "https://nginx.org/download/nginx-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "modsecurity",
      "group": "web",
      "track": "2.9.",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "owasp-modsecurity/ModSecurity",
        "tag": "v(2\\.9\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/owasp-modsecurity/ModSecurity/releases/download/v{v}/modsecurity-v{v}.tar.gz",
          "verify": "sums",
          "sums": "https://github.com/owasp-modsecurity/ModSecurity/releases/download/v{v}/modsecurity-v{v}.tar.gz.sha256"
        }
      ]
    },
    {
      "name": "modsecurity-rules-owasp",
      "group": "web",
      "track": "4.",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "coreruleset/coreruleset",
        "tag": "v(4\\.[0-9]+\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/coreruleset/coreruleset/archive/refs/tags/v{v}.tar.gz",
          "name": "coreruleset-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "mysql8.0",
      "group": "db",
      "track": "8.0.",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/",
        "pattern": "mysql-community-server-(8\\.0\\.[0-9]+)-1\\.el9\\.x86_64\\.rpm"
      },
      "files": [
        {
          "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/mysql-community-server-{v}-1.el9.x86_64.rpm",
          "verify": "tofu"
        },
        {
          "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/mysql-community-client-{v}-1.el9.x86_64.rpm",
          "verify": "tofu"
        },
        {
          "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/mysql-community-client-plugins-{v}-1.el9.x86_64.rpm",
          "verify": "tofu"
        },
        {
          "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/mysql-community-common-{v}-1.el9.x86_64.rpm",
          "verify": "tofu"
        },
        {
          "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/mysql-community-libs-{v}-1.el9.x86_64.rpm",
          "verify": "tofu"
        },
        {
          "url": "https://repo.mysql.com/yum/mysql-8.0-community/el/9/x86_64/mysql-community-icu-data-files-{v}-1.el9.x86_64.rpm",
          "verify": "tofu"
        },
        {
          "url": "https://repo.mysql.com/RPM-GPG-KEY-mysql-2023",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "mysql8.0-source",
      "group": "db",
      "track": "8.0.",
      "keep": 1,
      "large": true,
      "discover": {
        "type": "same",
        "as": "mysql8.0"
      },
      "files": [
        {
          "url": "https://cdn.mysql.com/Downloads/MySQL-8.0/mysql-{v}-linux-glibc2.28-x86_64.tar.xz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "phpmyadmin",
      "group": "webapps",
      "keep": 1,
      "discover": {
        "type": "jsonfield",
        "url": "https://www.phpmyadmin.net/home_page/version.json",
        "field": "version"
      },
      "files": [
        {
          "url": "https://files.phpmyadmin.net/phpMyAdmin/{v}/phpMyAdmin-{v}-all-languages.tar.gz",
          "verify": "sums",
          "sums": "https://files.phpmyadmin.net/phpMyAdmin/{v}/phpMyAdmin-{v}-all-languages.tar.gz.sha256"
        }
      ]
    },
    {
      "name": "roundcubemail",
      "group": "webapps",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "roundcube/roundcubemail",
        "tag": "([0-9]+\\.[0-9]+\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/roundcube/roundcubemail/releases/download/{v}/roundcubemail-{v}-complete.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "exim",
      "group": "mail",
      "keep": 2,
      "discover": {
        "type": "listing",
        "url": "https://ftp.exim.org/pub/exim/exim4/",
        "pattern": "exim-(4\\.[0-9]+(?:\\.[0-9]+)?)\\.tar\\.xz"
      },
      "files": [
        {
          "url": "https://ftp.exim.org/pub/exim/exim4/exim-{v}.tar.xz",
          "verify": "sums",
          "sums": "https://ftp.exim.org/pub/exim/exim4/00-sha256sums.txt",
          "fallback": "https://ftp.exim.org/pub/exim/exim4/old/exim-{v}.tar.xz"
        }
      ]
    },
    {
      "name": "dovecot",
      "group": "mail",
      "track": "2.4.",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://www.dovecot.org/releases/2.4/",
        "pattern": "dovecot-(2\\.4\\.[0-9]+)\\.tar\\.gz"
      },
      "files": [
        {
          "url": "https://www.dovecot.org/releases/2.4/dovecot-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "dovecot-pigeonhole",
      "group": "mail",
      "track": "2.4.",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://pigeonhole.dovecot.org/releases/2.4/",
        "pattern": "dovecot-pigeonhole-(2\\.4\\.[0-9]+)\\.tar\\.gz"
      },
      "files": [
        {
          "url": "https://pigeonhole.dovecot.org/releases/2.4/dovecot-pigeonhole-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "spamassassin",
      "group": "mail",
      "track": "4.",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://dlcdn.apache.org/spamassassin/source/",
        "pattern": "Mail-SpamAssassin-(4\\.[0-9]+\\.[0-9]+)\\.tar\\.gz"
      },
      "files": [
        {
          "url": "https://dlcdn.apache.org/spamassassin/source/Mail-SpamAssassin-{v}.tar.gz",
          "verify": "sums",
          "sums": "https://dlcdn.apache.org/spamassassin/source/Mail-SpamAssassin-{v}.tar.gz.sha256"
        }
      ]
    },
    {
      "name": "clamav",
      "group": "mail",
      "track": "1.",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "Cisco-Talos/clamav",
        "tag": "clamav-([0-9]+\\.[0-9]+\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/Cisco-Talos/clamav/releases/download/clamav-{v}/clamav-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "imapsync",
      "group": "mail",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "imapsync/imapsync",
        "tag": "imapsync-([0-9]+\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/imapsync/imapsync/archive/refs/tags/imapsync-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "proftpd",
      "group": "ftp",
      "track": "1.3.",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "proftpd/proftpd",
        "tag": "v(1\\.3\\.[0-9]+[a-z]?)"
      },
      "files": [
        {
          "url": "https://github.com/proftpd/proftpd/archive/refs/tags/v{v}.tar.gz",
          "name": "proftpd-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "redis",
      "group": "tools",
      "keep": 1,
      "discover": {
        "type": "listing",
        "url": "https://download.redis.io/releases/",
        "pattern": "redis-([0-9]+\\.[0-9]+\\.[0-9]+)\\.tar\\.gz"
      },
      "files": [
        {
          "url": "https://download.redis.io/releases/redis-{v}.tar.gz",
          "verify": "sums",
          "sums": "https://raw.githubusercontent.com/redis/redis-hashes/master/README"
        }
      ]
    },
    {
      "name": "composer",
      "group": "tools",
      "keep": 1,
      "discover": {
        "type": "composer",
        "url": "https://getcomposer.org/versions"
      },
      "files": [
        {
          "url": "https://getcomposer.org/download/{v}/composer.phar",
          "name": "composer-{v}.phar",
          "verify": "sums",
          "sums": "https://getcomposer.org/download/{v}/composer.phar.sha256sum"
        }
      ]
    },
    {
      "name": "wp-cli",
      "group": "tools",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "wp-cli/wp-cli",
        "tag": "v([0-9]+\\.[0-9]+\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/wp-cli/wp-cli/releases/download/v{v}/wp-cli-{v}.phar",
          "verify": "sums",
          "sums": "https://github.com/wp-cli/wp-cli/releases/download/v{v}/wp-cli-{v}.phar.sha512"
        }
      ]
    },
    {
      "name": "lego",
      "group": "tools",
      "keep": 1,
      "discover": {
        "type": "github",
        "repo": "go-acme/lego",
        "tag": "v([0-9]+\\.[0-9]+\\.[0-9]+)"
      },
      "files": [
        {
          "url": "https://github.com/go-acme/lego/releases/download/v{v}/lego_v{v}_linux_amd64.tar.gz",
          "verify": "sums",
          "sums": "https://github.com/go-acme/lego/releases/download/v{v}/lego_{v}_checksums.txt"
        }
      ]
    },
    {
      "name": "awstats",
      "group": "tools",
      "keep": 1,
      "discover": {
        "type": "pinned",
        "version": "8.0"
      },
      "files": [
        {
          "url": "https://prdownloads.sourceforge.net/awstats/awstats-{v}.tar.gz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "php_imagick",
      "group": "php-ext",
      "keep": 1,
      "discover": {
        "type": "pecl",
        "package": "imagick"
      },
      "files": [
        {
          "url": "https://pecl.php.net/get/imagick-{v}.tgz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "php_redis",
      "group": "php-ext",
      "keep": 1,
      "discover": {
        "type": "pecl",
        "package": "redis"
      },
      "files": [
        {
          "url": "https://pecl.php.net/get/redis-{v}.tgz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "php_imap",
      "group": "php-ext",
      "keep": 1,
      "discover": {
        "type": "pecl",
        "package": "imap"
      },
      "files": [
        {
          "url": "https://pecl.php.net/get/imap-{v}.tgz",
          "verify": "tofu"
        }
      ]
    },
    {
      "name": "php_igbinary",
      "group": "php-ext",
      "keep": 1,
      "discover": {
        "type": "pecl",
        "package": "igbinary"
      },
      "files": [
        {
          "url": "https://pecl.php.net/get/igbinary-{v}.tgz",
          "verify": "tofu"
        }
      ]
    }
  ]
}
)json";
  // The view points into static storage and stays valid for the whole run, so callers may keep it
  // without copying the text. Its length comes from the literal and includes the newline before
  // the closing delimiter. In the component list, mysql8.0-source takes its version from mysql8.0
  // through "same" and stands after it; keep that order when moving entries, since the list is in
  // processing order. The sequence )json" must not occur inside the text, as it would end the
  // literal early.
  return kManifest;
}

}  // namespace zorvik::repo

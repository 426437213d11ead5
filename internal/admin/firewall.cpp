/*
 * Turns a request to block or unblock an address into the commands of whichever firewall the host
 * has. Both entry points first check and trim the address, then look for a firewall, then queue
 * its commands in a change set; nothing is executed here. A bad address is therefore reported
 * before a missing firewall. The caller's `exists` is the only way the host is looked at.
 */
#include "internal/admin/firewall.h"

#include <sys/stat.h>

#include "internal/base/strings.h"
#include "internal/da/ips.h"
#include "internal/da/paths.h"

namespace zorvik::admin {
namespace {

constexpr size_t kMaxCSFComment = 120;

struct Firewall {
  std::string name;  // "csf", "firewalld", "ufw" or "none"
  std::string bin;
};

// The order of the list is the priority: with firewalld and ufw both present and csf absent,
// firewalld is chosen. A tool whose path setting is empty is passed over without asking `exists`.
Firewall Detect(const ExistsFn& exists) {
  for (const auto& [name, key] :
       {std::pair{"csf", "csf_bin"}, std::pair{"firewalld", "firewall_cmd_bin"},
        std::pair{"ufw", "ufw_bin"}}) {
    std::string bin = da::PathSetting(key);
    if (!bin.empty() && exists(bin)) return {name, bin};
  }
  return {"none", ""};
}

Result<std::string> CheckedIP(std::string_view ip) {
  std::string trimmed = TrimSpaceCopy(ip);
  if (!da::ValidIP(trimmed)) return Fail(Errorf("invalid ip {}", Quote(trimmed)));
  return trimmed;
}

// The rich rule that drops the address.
std::string RichRule(const std::string& ip) {
  const char* family = ip.find(':') != std::string::npos ? "ipv6" : "ipv4";
  return std::string("rule family=\"") + family + "\" source address=\"" + ip + "\" drop";
}

}  // namespace

std::string DetectFirewall(const ExistsFn& exists) { return Detect(exists).name; }

Result<da::ChangeSet> BlockIP(std::string_view ip_in, std::string_view comment_in,
                              const ExistsFn& exists) {
  const std::string ip = TRY(CheckedIP(ip_in));
  std::string comment(comment_in);
  // One argument cannot carry a NUL byte; a line break or quote would end
  // the rule line the firewall stores the comment in.
  for (char& c : comment) {
    if (c == '\n' || c == '\r' || c == '"' || c == '\0') c = ' ';
  }
  da::ChangeSet cs;
  cs.Title = "Block " + ip + " in the firewall";
  const Firewall fw = Detect(exists);
  if (fw.name == "csf") {
    cs.Run("csf deny", fw.bin, {"-d", ip, comment.substr(0, kMaxCSFComment)});
  } else if (fw.name == "firewalld") {
    const std::string rule = RichRule(ip);
    // A permanent rule does not act until firewalld reloads, and a runtime rule is lost at that
    // reload, so both are needed.
    cs.Run("firewalld permanent rule", fw.bin, {"--permanent", "--add-rich-rule=" + rule});
    cs.Run("firewalld runtime rule", fw.bin, {"--add-rich-rule=" + rule});
  } else if (fw.name == "ufw") {
    // ufw takes the first rule that matches, so the deny goes to position 1, ahead of any allow
    // rule.
    cs.Run("ufw deny", fw.bin, {"insert", "1", "deny", "from", ip});
  } else {
    return Fail(Error("no supported firewall found (csf, firewalld or ufw)"));
  }
  return cs;
}

Result<da::ChangeSet> UnblockIP(std::string_view ip_in, const ExistsFn& exists) {
  const std::string ip = TRY(CheckedIP(ip_in));
  da::ChangeSet cs;
  cs.Title = "Unblock " + ip;
  const Firewall fw = Detect(exists);
  if (fw.name == "csf") {
    cs.Run("csf remove deny", fw.bin, {"-dr", ip});
  } else if (fw.name == "firewalld") {
    // firewalld removes a rule by its content, so this has to be built by the same RichRule as the
    // block.
    const std::string rule = RichRule(ip);
    cs.Run("firewalld permanent", fw.bin, {"--permanent", "--remove-rich-rule=" + rule});
    cs.Run("firewalld runtime", fw.bin, {"--remove-rich-rule=" + rule});
  } else if (fw.name == "ufw") {
    cs.Run("ufw delete", fw.bin, {"delete", "deny", "from", ip});
  } else {
    return Fail(Error("no supported firewall found"));
  }
  return cs;
}

}  // namespace zorvik::admin

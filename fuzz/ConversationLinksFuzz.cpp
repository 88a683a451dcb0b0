// Agent conversation links: any text taken as a link gives a VM and conversation, a relative slug, or nothing; a
// result is never empty and a VM name never holds a dot. What a link names is what it opens: the same VM and
// conversation written as a link on either VM host suffix, with or without the agent's label, reads back the same.

#include <QtCore/QUrl>

#include <cstdlib>
#include <string>

#include "AppCore/AppEnvironment.h"
#include "AppCore/DrevanConversationLink.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const auto variant = reader.byte();
  const std::string_view text = reader.rest();
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (const auto link = orvek::DrevanConversationLink::parse(url)) {
    orvekfuzz::check(!link->vmName.empty() && !link->slugOrID.empty() && link->vmName.find('.') == std::string::npos,
                     "an empty part or a dotted VM name");
    const auto& suffixes = orvek::AppEnvironments::vmHostSuffixes();
    std::string host = link->vmName;
    if (variant & 1) host += "." + std::string(orvek::DrevanConversationLink::kAgentHostLabel);
    host += suffixes[(variant >> 1) % suffixes.size()];
    QUrl again;
    again.setScheme((variant & 4) ? QStringLiteral("http") : QStringLiteral("https"));
    again.setHost(QString::fromStdString(host));
    again.setPath(QStringLiteral("/c/") + QString::fromStdString(link->slugOrID), QUrl::DecodedMode);
    const auto reread = orvek::DrevanConversationLink::parse(again);
    orvekfuzz::check(reread && *reread == *link, "a link written from what it names reads back otherwise");
  }
  if (const auto slug = orvek::DrevanConversationLink::relativeSlug(url)) {
    orvekfuzz::check(!slug->empty(), "an empty slug");
    const auto reread = orvek::DrevanConversationLink::relativeSlug(QUrl(QStringLiteral("/c/") + QString::fromStdString(*slug)));
    orvekfuzz::check(reread == slug, "a slug written back reads otherwise");
  }
  return 0;
}

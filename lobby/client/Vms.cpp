#include <Lobby.h>

#include "httptext/TaggedText.h"
#include "lobby/client/OleDate.h"

namespace {
constexpr int kMaxVmsEntries = 1000;
}

CVmsItem::~CVmsItem() = default;

CVms::CVms() = default;

CVms::~CVms() { ReleaseVmsItems(); }

void CVms::ReleaseVmsItems() { m_arrItems.clear(); }

int CVms::ParseVmsData(const char* reply) {
    ReleaseVmsItems();
    if (reply == nullptr) return 0;
    const std::string text = reply;
    m_bHasNew = 0;
    int n = httptext::LeadingNumber(httptext::GetTagAttr(text, "VMD", "CNT"));
    if (n <= 0) return 0;
    // A count beyond any real inbox is a broken reply: keep the first ones.
    if (n > kMaxVmsEntries) n = kMaxVmsEntries;
    const std::set<int> present = httptext::NumberedTags(text, "VMD");
    for (int d = 1; d <= n; ++d) {
        auto item = std::make_unique<CVmsItem>();
        const std::string entry = present.count(d)
                                      ? httptext::GetTagValue(text, "VMD" + std::to_string(d))
                                      : std::string();
        if (!entry.empty()) {
            item->m_strVMID = httptext::GetTagValue(entry, "VMID");
            item->m_strNIC = httptext::GetTagValue(entry, "NIC");
            item->m_strSIP = httptext::GetTagValue(entry, "SIP");
            item->m_nFLG = httptext::LeadingNumber(httptext::GetTagValue(entry, "FLG"));
            item->m_dtDATE = oledate::Parse(httptext::GetTagValue(entry, "DATE"));
            item->m_nSEC = httptext::LeadingNumber(httptext::GetTagValue(entry, "SEC"));
            if (item->m_nFLG == 0) m_bHasNew = 1;
        } else {
            item->m_nFLG = 1;  // an entry without data is nothing new to hear
        }
        m_arrItems.push_back(std::move(item));
    }
    return n;
}

int CVms::GetVmsCount() { return static_cast<int>(m_arrItems.size()); }

CVmsItem* CVms::GetVmsData(int i) {
    if (i < 0 || i >= GetVmsCount()) return nullptr;
    return m_arrItems[static_cast<size_t>(i)].get();
}

int CVms::SetVMSItemFlag(int i, int flag) {
    CVmsItem* item = GetVmsData(i);
    if (item == nullptr) return 0;
    item->m_nFLG = flag;
    m_bHasNew = 0;
    for (const auto& it : m_arrItems) {
        if (it->m_nFLG == 0) m_bHasNew = 1;
    }
    return 1;
}

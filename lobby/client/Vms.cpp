/*
 * Turns a voice-mail reply into a list of owned entries and works out from their flags whether one
 * is new. ParseVmsData drops the old list before it looks at the reply, so pointers from
 * GetVmsData die with each call, even one given null.
 */
#include <Lobby.h>

#include "httptext/TaggedReply.h"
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
    const httptext::CTaggedReply text(reply);
    m_bHasNew = 0;
    int n = httptext::LeadingNumber(text.Attr("VMD", "CNT"));
    if (n <= 0) return 0;
    // A count beyond any real inbox is a broken reply: keep the first ones.
    if (n > kMaxVmsEntries) n = kMaxVmsEntries;
    for (int d = 1; d <= n; ++d) {
        auto item = std::make_unique<CVmsItem>();
        const auto entry = text.Element("VMD" + std::to_string(d));
        if (entry.end > entry.begin) {
            item->m_strVMID = text.Value("VMID", entry);
            item->m_strNIC = text.Value("NIC", entry);
            item->m_strSIP = text.Value("SIP", entry);
            item->m_nFLG = httptext::LeadingNumber(text.Value("FLG", entry));
            item->m_dtDATE = oledate::Parse(text.Value("DATE", entry));
            item->m_nSEC = httptext::LeadingNumber(text.Value("SEC", entry));
            if (item->m_nFLG == 0) m_bHasNew = 1;
        } else {
            item->m_nFLG = 1;  // an entry without data is nothing new to hear
        }
        // Empty entries are kept too, so the list length equals n and entry d sits at index d - 1:
        // with CNT=3 and no VMD2, index 1 holds a blank entry.
        m_arrItems.push_back(std::move(item));
    }
    return n;
}

int CVms::GetVmsCount() { return static_cast<int>(m_arrItems.size()); }

CVmsItem* CVms::GetVmsData(int i) {
    // The negative test has to precede the cast to size_t, which would turn -1 into a huge index.
    if (i < 0 || i >= GetVmsCount()) return nullptr;
    return m_arrItems[static_cast<size_t>(i)].get();
}

int CVms::SetVMSItemFlag(int i, int flag) {
    CVmsItem* item = GetVmsData(i);
    if (item == nullptr) return 0;
    item->m_nFLG = flag;
    // Another entry may still have flag 0: with flags 0 and 0, setting the first to 1 leaves
    // m_bHasNew at 1.
    m_bHasNew = 0;
    for (const auto& it : m_arrItems) {
        if (it->m_nFLG == 0) m_bHasNew = 1;
    }
    return 1;
}

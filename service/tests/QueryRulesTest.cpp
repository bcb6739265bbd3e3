// The parameter rules, and the PIN and password helpers they guard.
#include <gtest/gtest.h>

#include "service/PasswordHasher.h"
#include "service/PinVault.h"
#include "service/QueryRules.h"

namespace {
namespace rules = service::query_rules;

// The rules share one signature, so a single table can drive them all. The rows sit close to each
// limit: a T-number has exactly twelve digits, so eleven, thirteen and a letter in the last place
// fail; an access id of 16 characters passes and one of 15 fails. 2000 is a leap year because 400
// divides it, 1900 is not, and 2001/2/3 fails for its missing zeros.
TEST(ServiceQueryRulesTest, Table) {
    const struct {
        bool (*rule)(const std::string&);
        std::string value;
        bool ok;
    } cases[] = {
        {rules::IsTNumber, "810000000001", true},
        {rules::IsTNumber, "81000000001", false},
        {rules::IsTNumber, "8100000000011", false},
        {rules::IsTNumber, "81000000000a", false},
        {rules::IsIPv4, "10.0.0.7", true},
        {rules::IsIPv4, "255.255.255.255", true},
        {rules::IsIPv4, "256.1.1.1", false},
        {rules::IsIPv4, "1.2.3", false},
        {rules::IsIPv4, "1.2.3.4.5", false},
        {rules::IsIPv4, "1..3.4", false},
        {rules::IsIPv4, "1.2.3.4 ", false},
        {rules::IsDate, "2000/02/29", true},
        {rules::IsDate, "1900/02/29", false},
        {rules::IsDate, "2001/2/3", false},
        {rules::IsDate, "2001/13/01", false},
        {rules::IsMailAddress, "a@b.c", true},
        {rules::IsMailAddress, "a@@b", false},
        {rules::IsMailAddress, "@b", false},
        {rules::IsMailAddress, "a b@c", false},
        {rules::IsSoftwareId, "081TVN0001", true},
        {rules::IsSoftwareId, "", false},
        {rules::IsSoftwareId, "081 TVN", false},
        {rules::IsAccessId, "AbCdEfGh12345678", true},
        {rules::IsAccessId, "AbCdEfGh1234567", false},
    };
    // The value goes into the failure message because it is what tells one row from another.
    for (const auto& c : cases) EXPECT_EQ(c.rule(c.value), c.ok) << c.value;
}

TEST(ServiceQueryRulesTest, SafeTextKeepsRepliesWellFormed) {
    EXPECT_TRUE(rules::IsSafeText("Aki Tanaka", 64));
    EXPECT_TRUE(rules::IsSafeText("\xe7\x94\xb0\xe4\xb8\xad", 64));  // Japanese in UTF-8
    // Angle brackets and line breaks would be taken for structure in a tagged reply.
    EXPECT_FALSE(rules::IsSafeText("a<b", 64));
    EXPECT_FALSE(rules::IsSafeText("a>b", 64));
    EXPECT_FALSE(rules::IsSafeText("a\nb", 64));
    // c0 af packs the code 2f into two bytes where UTF-8 demands one.
    EXPECT_FALSE(rules::IsSafeText("\xc0\xaf", 64));  // overlong "/"
    // The lead byte e7 announces three bytes, but only two are there.
    EXPECT_FALSE(rules::IsSafeText("\xe7\x94", 64));  // cut short
    EXPECT_FALSE(rules::IsSafeText(std::string(65, 'a'), 64));
}

TEST(ServiceQueryRulesTest, ScrambledValuesUseOnlyTheAlphabet) {
    EXPECT_TRUE(rules::IsScrambled("ab12()*-_!@.", 30));
    EXPECT_FALSE(rules::IsScrambled("ab 12", 30));
    EXPECT_FALSE(rules::IsScrambled("", 30));
    // The limit itself is 30, so 31 characters from the alphabet still fail.
    EXPECT_FALSE(rules::IsScrambled(std::string(31, 'a'), 30));
}

TEST(ServiceQueryRulesTest, PasswordDigestsVerifyOnlyTheirPassword) {
    const service::PasswordHasher hasher(1000);
    const std::string stored = hasher.Hash("aki2demo");
    EXPECT_EQ(stored.find("aki2demo"), std::string::npos);
    EXPECT_NE(hasher.Hash("aki2demo"), stored) << "salted";
    // Verify is static and gets no iteration count, so everything it needs besides the password
    // must be in the stored string.
    EXPECT_TRUE(service::PasswordHasher::Verify("aki2demo", stored));
    EXPECT_FALSE(service::PasswordHasher::Verify("aki2demO", stored));
    // Stored strings that cannot be used must give false: an empty one, a zero in the second
    // field, zz where hex digits belong, and another scheme name.
    for (const std::string bad :
         {"", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$10$zz$00", "md5$1$00$00"})
        EXPECT_FALSE(service::PasswordHasher::Verify("x", bad)) << bad;
}

TEST(ServiceQueryRulesTest, PinsAreSealedAndEncipheredPrintably) {
    // The process id keeps test runs at the same time from sharing a key file.
    const std::string dir = ::testing::TempDir() + "/pinvault-" + std::to_string(getpid());
    const std::string keyFile = dir + ".key";
    // A file left by an earlier process with the same id would otherwise supply the key.
    std::remove(keyFile.c_str());
    const service::PinVault vault(keyFile);
    const std::string sealed = vault.Seal("81000001");
    EXPECT_EQ(sealed.find("81000001"), std::string::npos);
    EXPECT_EQ(vault.Unseal(sealed), "81000001");
    // A second vault on the same path can open the value only if it loads the first one's key
    // instead of making a new one.
    EXPECT_EQ(service::PinVault(keyFile).Unseal(sealed), "81000001") << "the key file is kept";
    std::string tampered = sealed;
    // Changes the character whatever it was: an a becomes b, anything else becomes a. Unseal must
    // then return no value rather than a wrong PIN.
    tampered[30] = tampered[30] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(vault.Unseal(tampered).has_value());
    // The enciphered text depends on the key, so many fresh keys are tried; one alone could miss a
    // byte outside the range.
    for (int i = 0; i < 50; ++i) {
        const std::string key = service::PinVault::NewPinKey();
        const std::string pine = service::PinVault::EncipherPin("0123456789", key);
        for (unsigned char c : pine)
            EXPECT_TRUE(c >= 0x40 && c < 0x60 && c != '<') << static_cast<int>(c);
    }
    EXPECT_EQ(service::PinVault::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    std::remove(keyFile.c_str());
}

}  // namespace

/*
 * Tests DeviceRegistry in a temporary folder with a fixed clock. The tests cover a token being
 * used only once and the proof being bound to nonce, name and secret; token expiry and
 * replacement; pairing again and revoking; damaged device lines and a foreign magic line; and the
 * writer lock's wait before it gives up. Each test starts with a "web" state folder that does not
 * exist yet, which the first writer creates.
 */
#include "hotsync/web/device_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hotsync/web/handheld_protocol.h"
#include "platform/file_system.h"
#include "xbase/testing_util.h"

namespace qpc::web {
namespace {

using kestrel::testing::ReadText;
using kestrel::testing::WriteText;

class DeviceRegistryTest : public ::testing::Test {
  protected:
    kestrel::testing::TempDir dir_;
    kestrel::testing::FixedClock clock_;
    // Declared after dir_, so the temporary folder exists before the registry takes its path.
    DeviceRegistry registry_{dir_.File("web")};

    // Pairs name and returns its secret.
    std::string Pair(const std::string& name) {
        std::string secret;
        // Redeem's optional is compared with name, so a failed redeem is reported here and the
        // empty secret is returned.
        EXPECT_EQ(registry_.Redeem(registry_.MakePairingToken(name), &secret), name);
        return secret;
    }
};

TEST_F(DeviceRegistryTest, ATokenPairsOnceAndTheProofAnswersOnlyItsNonce) {
    const std::string token = registry_.MakePairingToken("Loja 1");
    EXPECT_EQ(token.size(), kTokenHexDigits);
    std::string secret;
    ASSERT_EQ(registry_.Redeem(token, &secret), "Loja 1");
    EXPECT_EQ(secret.size(), kSecretBytes);
    // The first Redeem removed the token's hash from tokens.txt, so the same token is now unknown.
    EXPECT_FALSE(registry_.Redeem(token, &secret)) << "a token serves once";

    const std::string nonce = RandomBytes(kNonceBytes);
    const std::string other_nonce = RandomBytes(kNonceBytes);
    const std::string other_secret = RandomBytes(kSecretBytes);
    std::string flipped = ProofFor(secret, nonce, "Loja 1");
    // Changing one bit of byte 5 must be enough to make the proof fail.
    flipped[5] ^= 1;
    const struct {
        const char* name;
        std::string device, proof;
        bool accepted;
    } cases[] = {
        {"right", "Loja 1", ProofFor(secret, nonce, "Loja 1"), true},
        {"another nonce's", "Loja 1", ProofFor(secret, other_nonce, "Loja 1"), false},
        {"made for another name", "Loja 1", ProofFor(secret, nonce, "Loja 2"), false},
        {"for a name never paired", "Loja 2", ProofFor(secret, nonce, "Loja 2"), false},
        {"another secret's", "Loja 1", ProofFor(other_secret, nonce, "Loja 1"), false},
        {"one bit off", "Loja 1", flipped, false},
        {"short", "Loja 1", ProofFor(secret, nonce, "Loja 1").substr(1), false},
        {"empty", "Loja 1", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry_.Verify(c.device, nonce, c.proof), c.accepted) << c.name;
}

TEST_F(DeviceRegistryTest, TokensExpireAndOnlyTheLastOfANameCounts) {
    const std::string expiring = registry_.MakePairingToken("A");
    // Moving the clock on by the lifetime puts now exactly at the token's expiry, and Redeem
    // rejects expiry <= now.
    clock_.now.minute += kTokenLifetimeSeconds / 60;  // exactly its lifetime later
    const std::string first_b = registry_.MakePairingToken("B");
    const std::string last_b = registry_.MakePairingToken("B");
    std::string secret;
    EXPECT_FALSE(registry_.Redeem(expiring, &secret));
    // The second MakePairingToken("B") erased this token's hash, so it is unknown.
    EXPECT_FALSE(registry_.Redeem(first_b, &secret));
    EXPECT_EQ(registry_.Redeem(last_b, &secret), "B");
    // The token has the right form but was never issued, so no hash matches it.
    EXPECT_FALSE(registry_.Redeem(std::string(kTokenHexDigits, '0'), &secret));
    // Rejected by the form check before the lock is taken.
    EXPECT_FALSE(registry_.Redeem("not a token", &secret));
    // The spent and expired ones are gone from the file; no token is kept in the clear.
    EXPECT_EQ(ReadText(dir_.File("web/tokens.txt")), "QRVL-TOKENS 1\n");
    // The raw secret must not appear in devices.txt, which holds only the hex StoredKey.
    EXPECT_EQ(ReadText(dir_.File("web/devices.txt")).find(secret), std::string::npos);
}

TEST_F(DeviceRegistryTest, PairingAgainReplacesTheDeviceAndRevokingRemovesIt) {
    const std::string old_secret = Pair("A");
    Pair("B");
    // Pairing "A" again erases its old entry and appends the new one, so "B" comes first in List.
    const std::string new_secret = Pair("A");
    const std::string nonce = RandomBytes(kNonceBytes);
    EXPECT_FALSE(registry_.Verify("A", nonce, ProofFor(old_secret, nonce, "A")));
    EXPECT_TRUE(registry_.Verify("A", nonce, ProofFor(new_secret, nonce, "A")));
    ASSERT_EQ(registry_.List().size(), 2u);
    EXPECT_EQ(registry_.List()[0].name, "B");
    // paired_at is the fixed clock's time, written by NowText.
    EXPECT_EQ(registry_.Find("A")->paired_at, "2026-01-05 13:04:05");

    // This token waits for "A", and Revoke must remove it as well.
    const std::string waiting = registry_.MakePairingToken("A");
    EXPECT_TRUE(registry_.Revoke("A"));
    // There is no device "A" left, so a second Revoke returns false.
    EXPECT_FALSE(registry_.Revoke("A"));
    EXPECT_FALSE(registry_.Verify("A", nonce, ProofFor(new_secret, nonce, "A")));
    std::string secret;
    EXPECT_FALSE(registry_.Redeem(waiting, &secret)) << "revoking takes the waiting token too";
    EXPECT_TRUE(registry_.Find("B"));
}

TEST_F(DeviceRegistryTest, DamagedLinesAreNeverTrusted) {
    Pair("Good");
    // substr(15) skips the magic line, "QRVL-DEVICES 1" and its newline (15 characters), and
    // leaves the good device line.
    const std::string good_line = ReadText(dir_.File("web/devices.txt")).substr(15);
    const std::string key = StoredKeyFor(RandomBytes(kSecretBytes));
    std::string hex;
    // Lowercase hex of the key, built here without HexOf.
    for (unsigned char c : key)
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    // Each bad line breaks one rule: Short has 62 hex digits, NoDate has no date in its third
    // field, Extra has four fields, and Bad/Name is expected to fail IsDeviceName.
    WriteText(dir_.File("web/devices.txt"),
              "QRVL-DEVICES 1\n" + good_line + "Bad/Name\t" + hex + "\t2026-01-05 13:04:05\n" +
                  "Short\t" + hex.substr(2) + "\t2026-01-05 13:04:05\n" + "NoDate\t" + hex +
                  "\tontem\n" + "Extra\t" + hex + "\t2026-01-05 13:04:05\tx\n");
    const auto devices = registry_.List();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Good");

    // The good line is kept, but the magic line differs, so the whole file reads as empty.
    WriteText(dir_.File("web/devices.txt"), "QRVL-DEVICES 2\n" + good_line);
    EXPECT_TRUE(registry_.List().empty()) << "a file not ours is read as none";
}

TEST_F(DeviceRegistryTest, AWriterWaitsForTheLockThenGivesUp) {
    registry_.MakePairingToken("A");
    platform::OpenError error = platform::OpenError::kNone;
    // The test opens the lock file itself and locks byte 0, acting as another process that holds
    // the state lock.
    auto held = platform::Files().Open(dir_.File("web/state.lock"), true,
                                       platform::ShareMode::kShared, &error);
    ASSERT_TRUE(held && held->TryLock(0, 1));
    EXPECT_THROW(registry_.MakePairingToken("B"), std::runtime_error);
    // The fixed clock adds up the time asked for in SleepMs: 250 sleeps of 20 ms make 5000.
    EXPECT_GE(clock_.slept_ms, kStateLockWaitMs);
    held->Close();
    // Closing the file gives up the lock, so the next writer gets it at its first try.
    EXPECT_NO_THROW(registry_.MakePairingToken("B"));
    // An invalid name throws std::invalid_argument before any lock is taken.
    EXPECT_THROW(registry_.MakePairingToken("not/a name"), std::invalid_argument);
}

}  // namespace
}  // namespace qpc::web

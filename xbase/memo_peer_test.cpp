// Independent DBF readers and writers as judges of the memo layouts: dbfread and python3-dbf read
// the memos of tables the engine writes, and the engine reads the memos of tables python3-dbf
// writes (dBase III, FoxPro, and Visual FoxPro with its memo flag clear).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

constexpr size_t kSizes[] = {0, 1, 510, 511, 512, 70000};

// The same text generator as the Python side's: n letters, different for every seed.
std::string Text(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + seed * 13) % 26);
    return s;
}

constexpr const char* kPeerScript = R"PY(
import sys
def text(n, seed):
    return ''.join(chr(65 + (i * 7 + seed * 13) % 26) for i in range(n))
sizes = [0, 1, 510, 511, 512, 70000]
mode, path = sys.argv[1], sys.argv[2]
if mode == 'read':
    import dbf, dbfread
    got = [(r['NAME'], r['NOTES'] or '') for r in dbfread.DBF(path, encoding='latin1')]
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    got2 = [(r.name.strip(), r.notes) for r in table]
    table.close()
    for reader, rows in (('dbfread', got), ('dbf', got2)):
        assert len(rows) == len(sizes), (reader, len(rows))
        for seed, (n, (name, notes)) in enumerate(zip(sizes, rows)):
            assert name == str(n), (reader, name)
            assert notes == text(n, seed), (reader, n, len(notes))
else:
    import dbf
    table = dbf.Table(path, 'name C(10); notes M', dbf_type=mode)
    table.open(dbf.READ_WRITE)
    for seed, n in enumerate(sizes):
        table.append({'name': str(n), 'notes': text(n, seed)})
    table.close()
print('OK')
)PY";

// Runs the peer script; its last output line is "OK" when the peer agreed.
std::string RunPeer(const testing::TempDir& dir, const std::string& mode,
                    const std::string& table) {
    std::string script = dir.File("peer.py");
    testing::WriteBytes(script,
                        std::vector<uint8_t>(kPeerScript, kPeerScript + strlen(kPeerScript)));
    std::string command = "/usr/bin/python3 '" + script + "' " + mode + " '" + table + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        size_t got;
        while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            output.append(chunk.data(), got);
        pclose(pipe);
    }
    return output;
}

TEST(MemoPeers, PeersReadTheMemosTheEngineWrites) {
    for (int flavour : {kFlavourDbase3, kFlavourFoxPro}) {
        SCOPED_TRACE(flavour);
        testing::TempDir dir;
        std::string path = dir.File("OURS.DBF");
        CreateTable(path, "", flavour, {"NAME;C;10;0", "NOTES;M;10;0"});
        {
            XBO_dBHandler t(path, false, true);
            for (size_t i = 0; i < std::size(kSizes); ++i) {
                t.BlankRecord();
                t.PutString("NAME", std::to_string(kSizes[i]));
                t.PutString("NOTES", Text(kSizes[i], int(i)));
                t.Append();
            }
            // A rewrite in place and one that moves must look the same to the peers.
            t.Go(2);
            t.PutString("NOTES", "x");
            t.PutString("NOTES", Text(1, 1));
            t.PutRecord(2);
        }
        EXPECT_EQ(RunPeer(dir, "read", path), "OK\n");
    }
}

TEST(MemoPeers, EngineReadsTheMemosPeersWrite) {
    for (const char* kind : {"db3", "fp", "vfp"}) {
        SCOPED_TRACE(kind);
        testing::TempDir dir;
        std::string path = dir.File("theirs.dbf");
        ASSERT_EQ(RunPeer(dir, kind, path), "OK\n");
        XBO_dBHandler t(path, false, true);
        ASSERT_EQ(t.RecordCount(), int32_t(std::size(kSizes)));
        for (size_t i = 0; i < std::size(kSizes); ++i) {
            t.Go(int32_t(i + 1));
            EXPECT_EQ(t.GetString("NAME"), std::to_string(kSizes[i]));
            EXPECT_EQ(t.GetString("NOTES"), Text(kSizes[i], int(i))) << kSizes[i];
        }
        // Our rewrite of a peer's memo file is read back by the peers.
        t.Go(6);
        t.PutString("NOTES", Text(70000, 5));
        t.PutRecord(6);
        t.Go(3);
        t.PutString("NOTES", Text(510, 2));
        t.PutRecord(3);
        t.CloseFile();
        EXPECT_EQ(RunPeer(dir, "read", path), "OK\n");
    }
}

}  // namespace
}  // namespace kestrel

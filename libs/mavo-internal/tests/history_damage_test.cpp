// Damaged stored history: blocks and stores that once stopped the program
// now end in the decode or corruption error. Each case has the bytes that
// first showed it and the smallest input made by hand that does.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "change_store_fixture.h"
#include "history_store_edit.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/dag/dag_utils.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/oplog/change_store/block_meta_encode.h"

namespace {

using change_store_test::Builder;
using change_store_test::change;
using change_store_test::unhex;
using history_store_edit::Entries;
using history_store_edit::entries_of;
using history_store_edit::key_bytes;
using history_store_edit::store_of;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::SharedArena;
using mavo_internal::oplog::ChangeStore;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace be = mavo_internal::oplog::change_store::block_encode;
namespace bme = mavo_internal::oplog::change_store::block_meta_encode;

// The reproduction files, as found.
constexpr const char* kBlockLamports =
    "0007000702130101000000000800000501010400000001200009011401a4800301006d06010401020000020174001101040204"
    "000303000803030509030305020b0103020100020106020103060568616c6c11";
// The tests take an error from the import or from any of the exports for the stores below. They do
// not pin which call reports it.
constexpr const char* kStoreForeignPeer =
    "4d41564f0004224d186040823f04000092006000600b41020100010012020700f1800005150316050904040b01010a01000a01"
    "0100060101001001010207a0d06793c9dd1a8a010001a253e5b529750e74a3002801febe0804f3f940fd05399f3fc3ebcf5465"
    "f4100fbd0954ff3b8087d1b25ff3a138bd129db01600100304010200060401010008040100000a0f026b32026b30026b310174"
    "016c016d00a30101042804002702010403000200010401000a00e00100020104001b020100040102030700d0030403271500060"
    "506050c01090800f002002f0204000506000500020405060001030700f20b0a0f0004002b0905090b090b0405040b0109060b03"
    "050b0409010400f20a0503090b0409060b0f090b09050b050b0523010506020101040600f22d020305010c0204050802050102"
    "0106020905010501051601030218000218000d17030008070008070800070807e8010668c3a96c6c6f070201043ff84d017307"
    "0205017603071a000307000a21000d2d000a1300061f00053e00015300081a00080c00032600030700081a000f3900020d4c00"
    "053900011a000f0e000313052c0262240024052a020c00300000030500d000000017020604010409000100af01004402ff0c01"
    "0003ab4aa86014019af40b08f3a308bd1dc11f3e3917d113d90a1502054331026b301502f0254a010411050002010600130403"
    "02000203040304001205060506040015060b060500020c0d0601001103050b060905050b09060b060060040b10010508c401f5"
    "0b0602070105010204010f0103020a00020a00060503080704005ce0000f67011d0f20010203150004070013051301b1850100"
    "85011050020300006c0311042701f00a00000919030a0d020508030c0707070102010f0301001401073901ff4c1a01010004a1"
    "5066b45a0cea794a9ad22674d0010006a453e5346a14d285429d522744e43701bcaf0a04ea7cf402c97d00c82f3f15fbcee7f9"
    "f4a17f7ce7933f3dac4bd0b28bf44ab5fcec14bf410183cf0eb0f44c033cfca2102072011060de01010435078103300a00076e"
    "03300401040700f3000103000404000401010404012904039a03210001af03d004000302013505100f0004060fb00110053a03"
    "f0200009020106020504001b010601030a050205040205060301060009100f0602030400030302360105040b0309050409ab03"
    "f0040509040b0105080b0405080b0109040b11050b1500500b0905040ba4030109005105050b0538ad032105040400f1040b05"
    "0201020502040101020405060104020d01b60300ca03021f00f00a050102050401050502051501030214000214000c01040400"
    "0dc0035f000807d9020e02000f1a02000f2600000513000135030f3400000813000526000f2d00050c4e000328000307000"
    "6aa020f1300000f3b0002051500063b000f1300000f1f000c0532000187000a0e000c15000b6800f01b2c6f00020066720301be"
    "010246038802000200767603038a0201c0010248000038025f036a067806050000000000f8956fbc01000000050000000c0000"
    "00000000000001000000000102007676181b39e157040000";
constexpr const char* kSnapshotForeignPeer =
    "4d41564f0004224d18604082c3020000f099004900490418010100000000200000030b2d010308000000010002a151c0110180"
    "ab0606f41140fd00898f3f32080800100304010000060401020008040101000a0f026b30026b31026b32016d0174016c009601"
    "0104260d000201040001020400010104000501040106000b01000401020304020f0300040100010403230d0006030100060506"
    "002f06000103060a09000302030a09040003000201060005000223030b09060b01040092050409040b030905040d00400b0105"
    "080f00f101060b24050102010c02010504020101040800e004010b02050201050204010402072000f50e1301030210000210000"
    "a01040400090708070807ed010702050176030707004001043ff80c012f00000c001d7f0668c3a96c6c6f4a00000c1a000372"
    "00066b000521000613000326000f1a0007032100083400052d000d610004130030050002db0072005a005a0b42020c0000ec01"
    "000600f14c0000080b020907080d070c08010a040105000100080103000110010104079ed06809e50e78010001a3d0a6d469ed"
    "028939a2002801a8a20704f3e8b1bd12e39f3b0a57d0efd6f3a99afd16139f3af183d0650af4499fbcf3e690163602330200043b"
    "02410100080c3302f10e300174016d016c008a0101042204000b020100040003080001040401034102f22c0404000503040306"
    "000502010022050a030504061d0b000600060500050006030106000504000d0c0b02040308070404230905090b0905040b0409"
    "2f023105090b3002f02907050b05090405050b09051d09050201020508020105060207010201050a0211050205020a05010205"
    "1501030216000216000c010306000d26025a080700b5015d01050e0008b201060c000f1f00020396010107000f210002064000"
    "080c000f2b0000031300120c72020206000314000a6000f01300020066720201900102b20100020076760201920102b4010000"
    "ed01de03ea03040000000000f559343101000000050000000c000000000000000001000000000102007676181b39e1db020000";
constexpr const char* kSnapshotMissingDep =
    "4d41564f0004224d186040829802000092003e003e02130101000100f095090101040000000100000b0182b90102f44e8cc004"
    "00100304010000060401020008040101000a0f026b32026b30026b31016d0174016c0070010419040004020101060005010401"
    "080005020302040007010201001a1f00020e0f0600050e090308000100080d04000b0600050603021c040b03050b0409040504"
    "0b040504090105040b01050409030b09040b1b040101050602040503010204050402070502010504020e00f30d011101030200e"
    "00020e000805040708060001078601070205017603070700d20668c3a96c6c6f070201043ff8de000313000307000328000f2100"
    "07052800064200033400051a00087100040e00310500026f00626300630835020c0000530110200700f0000002071a0f16010f0"
    "10706000301004e01f1210601010002a0cec0010006a0d12a534a34a81e01a2cd0206f403d1fd10f32f39fac7d0c6d0f396a37d"
    "2074ef3e0240108f0110028f0110018f0114008f014031026b308d01f013016d00aa0101042d08000402090302000203040005"
    "040001040009010201000404010d00f0110400010306000702010201040201002d01060600070500060504000b1009080b3000"
    "d00d0605000603011004050703022100f00e0d050403100f0401250409030509040b0109060b050509050a0b07090b1100f100"
    "0605060b0809070b050b05060b2504b001c101010602070105020504010ac40142020605060b00f50e050204011601030216000"
    "216000d09040007000804000707080007890265010d7f010a13000d1f0003390003070004970104ac01082f000f0c000f0c4500"
    "063200031a000a07000c6d000d7400032f000f490000081300053900014000f011000200667202017a02c401000200767602017c"
    "02c60100005201a403af030400000000006c331eca01000000050000000c000000000000000001000000000102007676181b39e1"
    "b0020000";

base::BytesSlice slice_of(const std::vector<std::uint8_t>& b) { return base::BytesSlice::from_bytes(b); }

// The arena and the configuration are declared first because members are built in that order and
// the log is made from both.
struct Log {
  SharedArena arena;
  mavo_internal::configure::Configure config;
  OpLog log{arena, config};
};

// What the op log does with a loaded history that a user then exports:
// each call ends in a result or an error, never a stop. Answers whether
// the import or any export failed.
bool load_and_export(const std::vector<std::uint8_t>& bytes) {
  Log l;
  auto decoded = l.log.decode_change_store(slice_of(bytes));
  // A refused import already counts as a failure, and there is nothing to export after it.
  if (!decoded) return true;
  const VersionVector vv = l.log.dag().vv();
  const Frontiers f = l.log.dag().frontiers();
  bool failed = false;
  // This conversion is checked for exceptions alone. An error it returns does not set failed, so a
  // true answer after a good import comes from an export.
  EXPECT_NO_THROW((void)l.log.dag().try_frontiers_to_vv(f));
  // The |= operator does not short-circuit, so later exports still run after one has failed.
  // EXPECT_NO_THROW turns an exception into a test failure and lets the function go on.
  EXPECT_NO_THROW(failed |= !l.log.change_store().export_from(VersionVector(), Frontiers(), vv, f).has_value());
  std::vector<std::uint8_t> blob;
  EXPECT_NO_THROW(failed |= !l.log.change_store().export_blocks_from(VersionVector(), {}, vv, blob).has_value());
  std::vector<mavo_common::IdSpan> spans;
  // Spans from 0 to a peer's end ask for its whole history, so the older blocks are read as well
  // as the last one.
  for (const auto& [peer, end] : vv) spans.emplace_back(peer, 0, end);
  EXPECT_NO_THROW(failed |= !l.log.change_store().export_blocks_in_range(spans, blob).has_value());
  return failed;
}

// ---- Block lamports ----

TEST(BlockLamports, FoundBlockIsRefusedAtDecode) {
  const auto bytes = unhex(kBlockLamports);
  SharedArena arena;
  auto r = be::decode_block(bytes, arena, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), MavoError::DecodeError("Decode block error: invalid lamport"));
  // Decoding the header alone fails too, so the refusal does not depend on reading the block's
  // operations.
  EXPECT_FALSE(be::decode_header(bytes).has_value());
}

TEST(BlockLamports, HeaderLamportsMustAgreeWithTheBlocksRange) {
  // One peer (7), two changes of one counter each, no other dependencies,
  // the first change's lamport 5 in the column.
  const std::string no_self = "01" "0700000000000000" "01" "02" "0400" "0000" "010a00";
  // This differs from no_self in a single field, the one that makes the second change depend on
  // its predecessor.
  const std::string self = "01" "0700000000000000" "01" "0101" "0400" "0000" "010a00";
  struct Case {
    const char* name;
    std::string header;
    // The second change's lamport is not in the column but follows from this range: start 5 and
    // length 2 give 5 + 2 - 1 = 6. Start 0 and length 7 also give 6, so that case fails on the
    // first lamport alone. Start 5 and length 1 give 5, which repeats the first change's lamport.
    std::uint32_t lamport_start, lamport_len;
    bool ok;
  } cases[] = {
      {"first lamport is the block's start", no_self, 5, 2, true},
      {"first lamport differs from the block's start", no_self, 0, 7, false},
      {"self dependency after its predecessor's end", self, 5, 2, true},
      {"self dependency inside its predecessor", self, 5, 1, false},
      // A peer's lamports grow whether or not the change names its predecessor.
      {"no self dependency, a repeated lamport", no_self, 5, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = unhex(c.header);
    // The cases vary the header bytes and the two lamport arguments; the other arguments stay
    // fixed, so a refusal comes from the lamports.
    auto h = bme::decode_changes_header(bytes, 2, 10, 2, c.lamport_start, c.lamport_len);
    if (c.ok) {
      ASSERT_TRUE(h.has_value()) << h.error().to_string();
      // The first value is read from the column and the second is derived from the block's range,
      // so both accepted cases expect 5 and 6.
      EXPECT_EQ((*h)->lamports, (std::vector<std::uint32_t>{5, 5 + c.lamport_len - 1}));
    } else {
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error(), MavoError::DecodeError("Decode block error: invalid lamport"));
    }
  }
}

TEST(BlockLamports, BlockOfChangesWithLamportsOutOfOrderIsRefused) {
  // The encoder writes what it is given; the decoder refuses a change that
  // depends on its predecessor yet claims a lamport inside it.
  Builder b;
  const auto t = b.root("t", ContainerType::Text);
  std::vector<Change> changes;
  // "abc" takes counters 0 to 2 and lamports 10 to 12, so the next change of this peer can start
  // at 13 at the earliest.
  changes.push_back(change(ID(3, 0), 10, Frontiers(), {b.text_insert(t, 0, 0, "abc")}));
  // The dependency 3@2 is the last counter of the change before, and lamport 11 falls inside that
  // change's 10 to 12.
  changes.push_back(change(ID(3, 3), 11, Frontiers(ID(3, 2)), {b.text_insert(t, 3, 3, "d")}));
  const auto bytes = be::encode_block(changes, b.arena);
  auto r = be::decode_block(bytes, b.arena, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), MavoError::DecodeError("Decode block error: invalid lamport"));
  // 13 is the first lamport after the predecessor. That the block now decodes shows the lamport
  // was the sole reason for the refusal.
  changes[1].lamport = 13;
  EXPECT_TRUE(be::decode_block(be::encode_block(changes, b.arena), b.arena, nullptr).has_value());
  // Without naming its predecessor the change still may not step back.
  changes[1].deps = Frontiers();
  // Lamport 11 is still below 13, and the error is the same one as with the dependency named.
  changes[1].lamport = 11;
  auto back = be::decode_block(be::encode_block(changes, b.arena), b.arena, nullptr);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error(), MavoError::DecodeError("Decode block error: invalid lamport"));
}

// ---- A block under another peer's key ----

// Peer 1 holds two blocks, [0, 5) and [5, 10); peer 2 one block [0, 5).
struct TwoPeerStore {
  // The builder stays with the store so that tests can encode replacement blocks from the same
  // arena as the original ones.
  Builder b;
  Entries entries;
  // The encoded blocks are kept apart from the entries, so a test can place one under another
  // block's key.
  std::vector<std::uint8_t> block_1_0, block_1_5, block_2_0;

  TwoPeerStore() {
    const auto t = b.root("t", ContainerType::Text);
    block_1_0 = be::encode_block(std::vector<Change>{change(ID(1, 0), 0, Frontiers(), {b.text_insert(t, 0, 0, "abcde")})},
                                 b.arena);
    // This block goes on from 1@4, the last counter of the block before it, and so begins at
    // lamport 5.
    block_1_5 = be::encode_block(
        std::vector<Change>{change(ID(1, 5), 5, Frontiers(ID(1, 4)), {b.text_insert(t, 5, 5, "fghij")})}, b.arena);
    // Peer 2 starts at lamport 10 because it follows 1@9, whose lamport is 9. The whole history is
    // one chain: 1@0 to 1@9, then 2@0 to 2@4.
    block_2_0 = be::encode_block(
        std::vector<Change>{change(ID(2, 0), 10, Frontiers(ID(1, 9)), {b.text_insert(t, 0, 10, "vwxyz")})},
        b.arena);
    VersionVector vv;
    // Version vector ends are exclusive: 10 stands for counters 0 to 9.
    vv.insert(1, 10);
    vv.insert(2, 5);
    // The single head 2@4 reaches everything else through its dependencies, so converting it to a
    // version has to walk the blocks of both peers.
    Frontiers fr(ID(2, 4));
    // Replacing a block leaves "vv" and "fr" untouched, so the store goes on claiming the full
    // history of both peers whatever the block now holds.
    entries = {{key_bytes(ID(1, 0)), block_1_0},
               {key_bytes(ID(1, 5)), block_1_5},
               {key_bytes(ID(2, 0)), block_2_0},
               {{'v', 'v'}, vv.encode()},
               {{'f', 'r'}, fr.encode()}};
  }
  // The value under an existing key is replaced and the key is kept. A key that is not among the
  // entries changes nothing.
  void put(ID key, const std::vector<std::uint8_t>& value) {
    for (auto& [k, v] : entries) {
      if (k == key_bytes(key)) v = value;
    }
  }
};

TEST(ForeignPeerBlock, FoundStoresEndInAnError) {
  EXPECT_TRUE(load_and_export(unhex(kStoreForeignPeer)));
  EXPECT_TRUE(load_and_export(unhex(kSnapshotForeignPeer)));
}

TEST(ForeignPeerBlock, HandMadeStoreIsTheCorruptionError) {
  {
    // The unchanged store has to load and export without an error, so that the failures below can
    // be put down to the block that was swapped.
    TwoPeerStore s;
    EXPECT_FALSE(load_and_export(store_of(s.entries)));
  }
  {
    // Peer 2's block stored under 1@0: the import takes it (peer 1's last
    // block is sound), the exports refuse it.
    TwoPeerStore s;
    // Both blocks cover counters 0 to 4, so the peer is the one part of the key that the block
    // contradicts.
    s.put(ID(1, 0), s.block_2_0);
    const auto bytes = store_of(s.entries);
    EXPECT_TRUE(load_and_export(bytes));
    // load_and_export drops its own log, so the same bytes are loaded again here to look at the
    // store and its error directly.
    Log l;
    ASSERT_TRUE(l.log.decode_change_store(slice_of(bytes)).has_value());
    // The log's own store is used by reference, so the state that failed reads leave behind can be
    // seen at the end of this case.
    const auto& store = l.log.change_store();
    auto out = store.export_from(VersionVector(), Frontiers(), l.log.dag().vv(), l.log.dag().frontiers());
    ASSERT_FALSE(out.has_value());
    // The store's corruption error names the block stored under peer 1's key.
    EXPECT_NE(out.error().to_string().find("cannot parse change block 0@1"), std::string::npos)
        << out.error().to_string();
    std::vector<std::uint8_t> blob;
    EXPECT_FALSE(store.export_blocks_from(VersionVector(), {}, l.log.dag().vv(), blob).has_value());
    // The span 0 to 10 covers both of peer 1's blocks, so the sound block at 1@5 does not hide the
    // damaged one.
    EXPECT_FALSE(store.export_blocks_in_range({mavo_common::IdSpan(1, 0, 10)}, blob).has_value());
    // Counter 2 lies in the damaged block, so a lookup of a single change finds nothing there
    // instead of returning peer 2's change.
    EXPECT_FALSE(store.get_change(ID(1, 2)).has_value());
    // After the failed reads the store itself reports a corrupt block, which lets a caller learn
    // why a lookup came back empty.
    EXPECT_TRUE(store.corrupt_block_error().has_value());
  }
  {
    // As a peer's last block, the import itself refuses it.
    TwoPeerStore s;
    // 1@5 is the key of peer 1's last block, the one an import reads, so the mismatch shows at
    // once. Here the start counter disagrees with the key as well as the peer.
    s.put(ID(1, 5), s.block_2_0);
    SharedArena arena;
    auto store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
    // The import runs on the store without an op log around it and must give the plain corruption
    // error, not one that names a block.
    auto r = store.import_all(slice_of(store_of(s.entries)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MavoError::DecodeDataCorruptionError());
  }
}

// ---- A dependency outside the history ----

TEST(MissingDependency, FoundSnapshotEndsInAnError) { EXPECT_TRUE(load_and_export(unhex(kSnapshotMissingDep))); }

TEST(MissingDependency, HandMadeStoreIsTheCorruptionError) {
  // Peer 1's first block depends on 9@3, which the history does not hold.
  TwoPeerStore s;
  const auto t = s.b.root("t", ContainerType::Text);
  // Key, peer and counters agree this time. The fault is the dependency alone, on a peer that the
  // version vector does not list.
  s.put(ID(1, 0), be::encode_block(
                      std::vector<Change>{change(ID(1, 0), 4, Frontiers(ID(9, 3)), {s.b.text_insert(t, 0, 0, "abcde")})},
                      s.b.arena));
  const auto bytes = store_of(s.entries);
  Log l;
  // The import succeeds because 1@0 is not peer 1's last block. The bad dependency comes up when a
  // later call reads it.
  ASSERT_TRUE(l.log.decode_change_store(slice_of(bytes)).has_value());
  // The result is declared outside the macro, since ASSERT_NO_THROW runs its statement in a scope
  // of its own. The starting value holds no version and is overwritten by the call.
  base::Result<std::optional<VersionVector>, MavoError> vv = std::optional<VersionVector>();
  ASSERT_NO_THROW(vv = l.log.dag().try_frontiers_to_vv(l.log.dag().frontiers()));
  ASSERT_FALSE(vv.has_value());
  // The block is refused when the graph loads it, so the lookup answers the
  // store's corruption error for it.
  EXPECT_NE(vv.error().to_string().find("cannot parse change block 0@1"), std::string::npos)
      << vv.error().to_string();
  // The exports must fail as well, on a newly loaded log: this helper does not count an error from
  // the version conversion.
  EXPECT_TRUE(load_and_export(bytes));
}

TEST(MissingDependency, ADependencyCycleIsTheCorruptionError) {
  // 1@0 depends on 2@4, which depends on 1@9, which follows 1@0: every id
  // is inside the history, but the graph has a cycle.
  TwoPeerStore s;
  const auto t = s.b.root("t", ContainerType::Text);
  // The block sits under its right key with its right counters, and its dependency exists. Lamport
  // 0 cannot follow 2@4, whose lamport is 14, but that is seen only by comparing two blocks.
  s.put(ID(1, 0), be::encode_block(
                      std::vector<Change>{change(ID(1, 0), 0, Frontiers(ID(2, 4)), {s.b.text_insert(t, 0, 0, "abcde")})},
                      s.b.arena));
  Log l;
  ASSERT_TRUE(l.log.decode_change_store(slice_of(store_of(s.entries))).has_value());
  const auto& dag = l.log.dag();
  base::Result<std::optional<VersionVector>, MavoError> vv = std::optional<VersionVector>();
  // From the head 2@4 the walk goes to 1@9, back to 1@0 and on to 2@4 again, so it has to notice
  // the repeat to come to an end.
  ASSERT_NO_THROW(vv = dag.try_frontiers_to_vv(dag.frontiers()));
  ASSERT_FALSE(vv.has_value());
  // Unlike the missing dependency, no single block is to blame here, so the plain corruption error
  // is expected rather than one naming a block.
  EXPECT_EQ(vv.error(), MavoError::DecodeDataCorruptionError());
  // The meet search walks by lamport; it ends, with a meet or the error.
  for (const ID left : {ID(1, 2), ID(1, 7)}) {
    base::Result<mavo_internal::dag::MeetAndMode, MavoError> meet = mavo_internal::dag::MeetAndMode{};
    ASSERT_NO_THROW(meet = mavo_internal::dag::DagUtils::try_find_meet_and_mode(dag, Frontiers(left), dag.frontiers()));
    // Finding a meet is accepted too, but if the search fails it must be with the corruption
    // error.
    if (!meet) {
      EXPECT_EQ(meet.error(), MavoError::DecodeDataCorruptionError());
    }
  }
}

// ---- Entries, not bytes ----

TEST(ImportIntoEmptyStore, CountsEntries) {
  SharedArena arena;
  auto store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
  // The store now holds "vv" and "fr" of an empty history: two entries.
  const auto empty = store.encode_all(VersionVector(), Frontiers());
  // The import goes into the same store that was just encoded. Its two entries do not count as
  // content, so it is still taken for empty.
  auto r = store.import_all(empty);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_TRUE(r->vv.is_empty());

  // The second store is filled directly through its key-value store, without any change, so
  // nothing but the number of entries can set off the refusal.
  auto full = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
  {
    // The inner scope gives the lock back before import_all runs on the same store.
    auto kv = full.external_kv()->lock();
    for (const char* k : {"a", "b", "c"}) {
      (*kv)->set({reinterpret_cast<const std::uint8_t*>(k), 1}, base::BytesSlice::from_bytes(std::vector<std::uint8_t>{1}));
    }
  }
  // Importing into a filled store is a caller's mistake, not damaged data, so it panics instead of
  // returning an error. With the case above this fixes the limit: two entries pass, three do not.
  try {
    (void)full.import_all(empty);
    ADD_FAILURE() << "a store of three entries took an import";
  } catch (const base::Panic& p) {
    // The message is compared in full, so a panic from some other check would not pass for this
    // one.
    EXPECT_EQ(std::string(p.what()), "kv store should be empty when using decode_all");
  }
}

}  // namespace

#pragma once
// The block names that the block tests and the lz4 peer test share.
#include "mavo_kv_store/block.h"
#include "mavo_kv_store/utils.h"
#include "test_util.h"

namespace kvtest {

using mavo_kv_store::block::Block;
using mavo_kv_store::block::BlockBuilder;
using mavo_kv_store::block::BlockIter;
using mavo_kv_store::block::BlockPtr;
using mavo_kv_store::compress::CompressionType;
namespace utils = mavo_kv_store::utils;

}  // namespace kvtest

#include "TableReader.h"

#include <new>
#include <vector>

#include "LLFile.h"
#include "PdxBlock.h"
#include "PdxBlockWalk.h"
#include "PdxBlockHome.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxSchemaItem.h"
#include "PdxSchemaItemHome.h"

namespace pdxexport {

namespace {

bool blockSizeCodeKnown(uint32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 4 || code == 8 || code == 16 || code == 32;
}

}  // namespace

TableReader::TableReader() = default;
// Defined here because the header only declares LLFile and PdxHeader, and unique_ptr needs their
// complete types to delete them.
TableReader::~TableReader() = default;

bool TableReader::open(const std::string &path, std::string &error) {
  try {
    file_.reset(new LLFile(path.c_str()));
    header_.reset(new PdxHeader());
    const uint32_t size = file_->GetSize32();
    std::vector<uint8_t> image(pdx::kHeaderImageSize, 0);
    if (size < pdx::kNameAreaBase || !file_->Read(0, image.data(), pdx::kHeaderImageSize)) {
      error = "not a table: shorter than a header";
      return false;
    }
    header_->load(image.data(), (uint32_t)image.size());
    headerSize_ = header_->headerSize();
    const uint32_t fileType = image[pdx::kFileTypeOffset];
    if (fileType != 0 && fileType != 2) {
      error = "not a table: its file type is " + std::to_string(fileType) + " (an index, or another file of a table's set)";
      return false;
    }
    // Comes before the tail is allocated, so that a damaged size field cannot ask for more memory
    // than the file has bytes.
    if (headerSize_ > size) {
      error = "the header cannot be trusted: it claims " + std::to_string(headerSize_) + " bytes of a file of " +
              std::to_string(size) + " (repair the table first)";
      return false;
    }
    if (headerSize_ > pdx::kHeaderImageSize && headerSize_ <= size) {
      std::vector<uint8_t> tail(headerSize_ - pdx::kHeaderImageSize, 0);
      if (!file_->Read(pdx::kHeaderImageSize, tail.data(), (uint32_t)tail.size())) {
        error = "the header cannot be read";
        return false;
      }
      header_->setTail(tail.data(), (uint32_t)tail.size());
    }
    return readFields(error);
  } catch (const std::bad_alloc &) {
    error = "out of memory";
  } catch (...) {
    error = "the table cannot be opened or read";
  }
  return false;
}

bool TableReader::readFields(std::string &error) {
  const uint8_t *h = header_->image();
  recordSize_ = header_->recordSize();
  blockSize_ = header_->getBlockSize();
  const uint32_t version = header_->fileVersion();
  const uint32_t count = header_->fieldCount();
  const uint32_t desc = pdx::descriptorStart(version);
  if (recordSize_ == 0 || !blockSizeCodeKnown(header_->blockSizeCode()) || count == 0 ||
      desc + pdx::kDescriptorSize * count > headerSize_ || desc + pdx::kDescriptorSize * count > pdx::kHeaderImageSize ||
      headerSize_ < pdx::kNameAreaBase) {
    error = "the header cannot be trusted (repair the table first)";
    return false;
  }
  PdxFieldList list;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = h[desc + 2 * i], length = h[desc + 2 * i + 1];
    if (!pdx::descriptorAllowed(type, length)) {
      error = "the header cannot be trusted: field " + std::to_string(i) + " has no type of the format (repair the table first)";
      return false;
    }
    const uint32_t width = pdx::recordWidth(type, length);
    list.push_back(PdxField{type, width, offset + pdx::kFirstFieldStart, offset + pdx::kFirstFieldStart + width, 0});
    TableField f;
    f.type = type;
    f.width = width;
    f.offset = offset;
    f.lengthByte = length;
    fields_.push_back(f);
    offset += width;
  }
  if (offset != recordSize_ || recordSize_ + pdx::kBlockHeaderSize > blockSize_) {
    error = "the header cannot be trusted: its fields do not add up to its record size (repair the table first)";
    return false;
  }
  PdxSchemaItemHome names(header_.get(), true);
  names.setFields(list);
  for (uint32_t i = 0; i < count; ++i) {
    PdxSchemaItem *item = names.getItem(i);
    if (item == nullptr) {
      error = "the field names cannot be read";
      return false;
    }
    fields_[i].name = item->name();
    names.freeItem(item);
  }
  oldVersion_ = pdx::isOldVersion(version);
  codePage_ = oldVersion_ ? 0 : pdx::getLE16(h + pdx::kCodePageOffset);
  keyFields_ = h[pdx::kFileTypeOffset] == 0 ? pdx::getLE16(h + pdx::kKeyFieldCountOffset) : 0;
  if (keyFields_ > count) keyFields_ = 0;
  return true;
}

// visit runs inside this try as well, so an exception it throws also ends the walk with false and
// one of these texts.
bool TableReader::walk(const std::function<bool(const uint8_t *record)> &visit, std::string &error) {
  try {
    return walkBlocks(visit, error);
  } catch (const std::bad_alloc &) {
    error = "out of memory";
  } catch (...) {
    error = "a block of the table cannot be read";
  }
  return false;
}

namespace {

const char kRepair[] = " (repair the table first)";

}  // namespace

// The chain must be whole: every block it names within the file and the header's block count,
// none twice, none cut short, and the records it holds as many as the header announces. A table
// that breaks one of these is damaged, and its export fails rather than lose records unsaid. The
// chain's steps are the writer's walk's (PdxBlockWalk::Chain).
bool TableReader::walkBlocks(const std::function<bool(const uint8_t *record)> &visit, std::string &error) {
  PdxBlockHome blocks(file_.get(), blockSize_, headerSize_);
  blocks.setReadAhead(1u << 20);
  // A protected table's blocks are read deciphered; block 1 follows the header.
  blocks.setCipher(header_->encryptionKey(), 1);
  const uint32_t fileBlocks = header_->fileBlocks();
  std::vector<bool> seen(fileBlocks + 1u, false);
  PdxBlockWalk::Chain chain(pdx::getLE16(header_->image() + pdx::kFirstBlockOffset), fileBlocks, seen);
  uint64_t records = 0;
  for (uint32_t number = chain.block(); number != 0; number = chain.block()) {
    BlockVisit v;
    if (!visitBlock(blocks, number, visit, v, error)) return false;
    records += v.records;
    if (!v.more) return true;
    chain.follow(v.next);
  }
  if (chain.end() == PdxBlockWalk::Chain::Repeated) {
    error = "block " + std::to_string(chain.named()) + " comes twice in its chain" + kRepair;
    return false;
  }
  if (chain.end() != PdxBlockWalk::Chain::Last) {
    error = "its chain of blocks runs past the header's " + std::to_string(fileBlocks) + " blocks" + kRepair;
    return false;
  }
  const uint32_t announced = pdx::getLE32(header_->image() + pdx::kRecordCountOffset);
  if (records != announced) {
    error = "its header announces " + std::to_string(announced) + " records, its blocks hold " +
            std::to_string(records) + kRepair;
    return false;
  }
  return true;
}

bool TableReader::visitBlock(PdxBlockHome &blocks, uint32_t number,
                             const std::function<bool(const uint8_t *record)> &visit, BlockVisit &v,
                             std::string &error) {
  // Block numbers count from 1.
  if (number > blocks.blockCount() + 1u) {
    error = "block " + std::to_string(number) + " of its chain lies past the end of the file" + kRepair;
    return false;
  }
  PdxBlock *block = blocks.findByNumber(number - 1);
  if (block == nullptr) {
    error = "block " + std::to_string(number) + " cannot be read";
    return false;
  }
  const uint8_t *bytes = block->getBytes();
  const uint32_t inFile = blocks.bytesInFile(number - 1);
  const pdx::BlockHeader bh = pdx::blockHeaderAt(bytes);
  const uint32_t declared = pdx::declaredRecords(bh.lastRecordOffset, recordSize_, blockSize_);
  v.next = bh.next;
  for (uint32_t i = 0; i < declared && v.more; ++i) {
    const uint32_t end = pdx::kBlockHeaderSize + (i + 1) * recordSize_;
    if (end > blockSize_ || end > inFile) {
      blocks.freePdxBlock(block);
      error = "block " + std::to_string(number) + " is cut short by the end of the file" + kRepair;
      return false;
    }
    v.more = visit(bytes + end - recordSize_);
    ++v.records;
  }
  blocks.freePdxBlock(block);
  return true;
}

}  // namespace pdxexport

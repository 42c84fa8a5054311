#include "PdxOutputSet.h"

#include <stdio.h>

#include <algorithm>

#include "PdxPathParts.h"
#include "pdx_files.h"
#include "pdxdll.h"
#include "platform.h"

PdxOutputSet::~PdxOutputSet() {
  if (committed_) return;
  for (const Named &file : pending_) remove(file.temporary.c_str());
  for (auto it = named_.rbegin(); it != named_.rend(); ++it) remove(it->final.c_str());
  // The last made first: a copy inside lost/ goes before the table beside it.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) remove(it->c_str());
}

void PdxOutputSet::add(const std::string &path) {
  if (!path.empty()) files_.push_back(path);
}

void PdxOutputSet::name(Named file) { pending_.push_back(std::move(file)); }

void PdxOutputSet::withdraw(const std::string &final) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->final != final) continue;
    remove(it->temporary.c_str());
    pending_.erase(it);
    return;
  }
}

bool PdxOutputSet::nameOne(const Named &file) {
  if (PdxRenameNew(file.temporary.c_str(), file.final.c_str())) return true;
  failure_.code = PDX_ERR_WRITE;
  failure_.what = file.kind + " rename error";
  failure_.path = file.final;
  failure_.reason = PdxSystemErrorText();
  return false;
}

void PdxOutputSet::dropGroup(int group) {
  droppedGroups_.push_back(group);
  for (auto it = named_.begin(); it != named_.end();) {
    if (it->group != group) {
      ++it;
      continue;
    }
    remove(it->final.c_str());
    it = named_.erase(it);
  }
}

bool PdxOutputSet::commit() {
  while (!pending_.empty()) {
    const Named file = pending_.front();
    pending_.erase(pending_.begin());
    const bool dropped =
        file.group != 0 && std::find(droppedGroups_.begin(), droppedGroups_.end(), file.group) != droppedGroups_.end();
    if (!dropped && nameOne(file)) {
      named_.push_back(file);
      continue;
    }
    remove(file.temporary.c_str());
    if (dropped) continue;
    if (!file.optional) {
      if (file.lost) file.lost(failure_);
      return false;
    }
    const PdxFailure failed = failure_;
    failure_ = PdxFailure();
    if (file.group != 0) dropGroup(file.group);
    if (file.lost) file.lost(failed);
  }
  if (!flushFolders()) return false;
  committed_ = true;
  return true;
}

bool PdxOutputSet::flushFolders() {
  std::vector<std::string> folders;
  for (const Named &file : named_) {
    const std::string folder = PdxFolderOf(file.final).empty() ? std::string(".") : PdxFolderOf(file.final);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    folders.push_back(folder);
    if (PdxFlushFolder(folder.c_str())) continue;
    failure_.code = PDX_ERR_WRITE;
    failure_.what = "outfile flush error";
    failure_.path = file.final;
    failure_.reason = PdxSystemErrorText();
    return false;
  }
  return true;
}

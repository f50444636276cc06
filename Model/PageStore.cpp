// The page store of the page model: the merge of a response's modules into
// the shared root (one object per page id, with an array "modules") and the
// removal of the modules that came with offline requests.
//
// Each module stored carries "IsModuleNeedOffLine", the needOffLine flag of
// the request that brought it. A new module takes the place of the first
// stored module with its "id" only when that one is offline; an online one
// stays and the new module is dropped; a module whose "id" is not stored is
// appended. Both walks hold the module array's lock.
//
// A response's merge finds the deciding module of each id through an index
// of the stored ids (ModuleIdIndex), made once per response: a merge costs
// time linear in the response and the array. The index is true only while
// the array does not change under it, so the array stays locked for the
// whole of the response's merge (RemoveOfflineModule and every other model
// wait for it).
//
// A response's modules go in all together or not at all: when memory runs
// out in the middle, the changes made so far are undone before the array is
// unlocked, so that nobody sees part of a response that is then lost.
//
// A "modules" that is not an array (a host may have put an object, a string
// or a null there) is no module array: the merge stops with its fatal line,
// and the removal finds nothing to remove.
#include <string>
#include <vector>

#include "Model/DataLockGuard.h"
#include "Model/HostCallIntoModel.h"
#include "Model/MainThreadCheck.h"
#include "Model/ModuleIdIndex.h"
#include "Model/OfflineModuleRemoval.h"
#include "Model/PageModelLog.h"
#include "Model/PageServiceGetPageModel.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_manager.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;

namespace {

// The flags argument that the platform expects with CreateChild, and the
// kinds of child it makes.
constexpr int kCreateChildFlags = 9;
constexpr int kObjectChild = 1;
constexpr int kArrayChild = 2;

constexpr char kModulesKey[] = "modules";
constexpr char kModuleIdKey[] = "id";

TZDataPtr GetRoot() {
  TZDataPtr root;
  UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
  return root;
}

// The page's "modules", when it is an array; an empty handle otherwise.
// GetChild hands out an object child as well, whose array operations would
// all fail: a merge into it would store nothing and say nothing.
template <typename Key>
TZDataPtr ModuleArray(const TZDataPtr& page, Key key) {
  TZDataPtr modules;
  page->GetChild(key, &modules.Visitor());
  if (modules && modules->GetKind() != UtilTZ::Data::TZNodeKind::Array) modules.Reset();
  return modules;
}

// The position of the first module in `modules` whose "id" equals `id`, by
// walking the array (a merge of a single module), or kMissing.
std::int64_t FindByWalk(const TZDataPtr& modules, const TZStringAdapterProxy& id) {
  unsigned count = 0;
  modules->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr element;
    modules->GetChildAt(i, &element.Visitor());
    if (!element) continue;
    TZStringAdapterProxy elementId;
    element->GetString(kModuleIdKey, &elementId);
    if (elementId == id) return i;
  }
  return ModuleIdIndex::kMissing;
}

// The changes of one response's merge, for undoing them: each replaced
// module with its place, each appended one by its place (no module).
class MergeUndo {
 public:
  // Room for one change per module, so that recording one never allocates.
  explicit MergeUndo(std::size_t modules) { changes_.reserve(modules); }

  void Replaced(unsigned at, TZDataPtr previous) noexcept {
    changes_.push_back(Change{at, std::move(previous)});
  }
  void Appended(unsigned at) noexcept { changes_.push_back(Change{at, TZDataPtr()}); }

  // Last change first, so that each place still names what it changed.
  // Best effort: a change that cannot be undone is left.
  void Undo(const TZDataPtr& modules) noexcept {
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
      try {
        if (change->previous) {
          modules->SetChildAt(change->at, change->previous.Visitor());
        } else {
          modules->RemoveAt(change->at);
        }
      } catch (...) {
      }
    }
    changes_.clear();
  }

 private:
  struct Change {
    unsigned at;
    TZDataPtr previous;  // empty: the module at `at` was appended
  };
  std::vector<Change> changes_;
};

// Puts `module` (whose "id" is `id`) into the locked array `modules`: in
// place of the first module with its id when that one is offline, nowhere
// when it is online, at the end when the id is not stored. `index`, when
// given, knows the stored ids and learns an appended one; `undo`, when
// given, records the change.
void MergeModule(const TZDataPtr& module, const TZStringAdapterProxy& id, const TZDataPtr& modules,
                 ModuleIdIndex* index, MergeUndo* undo) {
  const std::int64_t found = index != nullptr ? index->Find(id) : FindByWalk(modules, id);
  if (found != ModuleIdIndex::kMissing) {
    // The first module with this id decides alone.
    const auto at = static_cast<unsigned>(found);
    TZDataPtr element;
    modules->GetChildAt(at, &element.Visitor());
    if (element && IsOfflineModule(element)) {
      modules->SetChildAt(at, module.Visitor());
      if (undo != nullptr) undo->Replaced(at, std::move(element));
    }
    return;
  }
  unsigned count = 0;
  modules->GetCount(&count);
  modules->AppendChild(module.Visitor());
  if (undo != nullptr) undo->Appended(count);
  if (index != nullptr) index->Add(id, count);
}

}  // namespace

bool PageServiceGetPageModel::AddModulesToPageModules(const std::string& pageId,
                                                      const std::vector<TZDataPtr>& modules,
                                                      bool needOffLine) {
  if (modules.empty()) return false;
  const TZDataPtr root = GetRoot();
  if (!root) return false;

  root->CreateChild(pageId.c_str(), kCreateChildFlags, kObjectChild);
  TZDataPtr page;
  root->GetChild(pageId.c_str(), &page.Visitor());
  if (!page) {
    LogFormatW(Base::TZLogLevel_Error, PageModelLog::kLinePageMissing,
               PageModelLog::kAddModulesToPageModules, L"Fatal Error! pageid={} is nullptr",
               Base::Utf8ToUtf16(pageId.c_str()));
    return false;
  }

  page->CreateChild(kModulesKey, kCreateChildFlags, kArrayChild);
  const TZDataPtr array = ModuleArray(page, kModulesKey);
  if (!array) {
    LogFormatW(Base::TZLogLevel_Error, PageModelLog::kLineModulesMissing,
               PageModelLog::kAddModulesToPageModules,
               L"!modulesValue , it must be some fatal error");
    return false;
  }

  // The lengths are read outside the array's lock: a change made meanwhile
  // on another thread shows in the log lines, nowhere else.
  unsigned before = 0;
  array->GetCount(&before);
  // Each module's id is read and its flag written before the array is
  // locked, as a merge of one module does.
  std::vector<TZStringAdapterProxy> ids(modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!modules[i]) continue;
    modules[i]->GetString(kModuleIdKey, &ids[i]);
    modules[i]->SetBool(kOfflineModuleKey, needOffLine);
  }
  {
    DataLockGuard lock(array);
    ModuleIdIndex index;
    index.Build(array);
    MergeUndo undo(modules.size());
    try {
      for (std::size_t i = 0; i < modules.size(); ++i) {
        if (modules[i]) MergeModule(modules[i], ids[i], array, &index, &undo);
      }
    } catch (...) {
      undo.Undo(array);
      throw;
    }
  }
  unsigned after = 0;
  array->GetCount(&after);
  if (after == before) {
    LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineModulesUnchanged,
               PageModelLog::kAddModulesToPageModules, L"modulesValue == afterSize");
  }
  unsigned size = 0;
  array->GetCount(&size);
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineModulesSize,
             PageModelLog::kAddModulesToPageModules, L"modulesValue size={}", size);
  return true;
}

bool PageServiceGetPageModel::AddModulesToPageModules(TZDataPtr module, TZDataPtr modules,
                                                      bool needOffLine) {
  if (!module || !modules) return false;
  TZStringAdapterProxy id;
  module->GetString(kModuleIdKey, &id);
  // The module carries its request's flag whether it is stored or dropped.
  module->SetBool(kOfflineModuleKey, needOffLine);

  DataLockGuard lock(modules);
  MergeModule(module, id, modules, nullptr, nullptr);
  return true;
}

void PageServiceGetPageModel::RemoveOfflineModule() {
  AssertOnMainThread();
  // The array's lock may be held by a thread that is making the host's last
  // Release: this call must not count as the host's code that it waits for.
  const HostCallIntoModel call(this);
  const TZDataPtr root = GetRoot();
  if (!root) return;
  TZDataPtr page;
  root->GetChild(m_pageId.c_str(), &page.Visitor());
  if (!page) return;
  const TZDataPtr array = ModuleArray(page, L"modules");
  if (!array) return;

  DataLockGuard lock(array);
  RemoveOfflineModules(array);
}

}  // namespace Model
}  // namespace UtilTZ

#include "Model/OfflineModuleRemoval.h"

#include <cstddef>
#include <vector>

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::TZDataPtr;

namespace {

constexpr char kOfflineKey[] = "IsModuleNeedOffLine";

// One element of the array as it was before the removal; the handle keeps
// the node alive until the removal is over.
struct Element {
  TZDataPtr node;  // empty: GetChildAt handed out nothing
  bool offline = false;
};

// Every element of `modules`, in order. Changes nothing.
std::vector<Element> ReadElements(const TZDataPtr& modules) {
  unsigned count = 0;
  modules->GetCount(&count);
  std::vector<Element> elements(count);
  for (unsigned i = 0; i < count; ++i) {
    Element& element = elements[i];
    modules->GetChildAt(i, &element.node.Visitor());
    if (element.node) element.node->GetBool(kOfflineKey, &element.offline);
  }
  return elements;
}

std::size_t FirstOffline(const std::vector<Element>& elements) {
  std::size_t i = 0;
  while (i < elements.size() && !elements[i].offline) ++i;
  return i;
}

bool AllNodesAfter(const std::vector<Element>& elements, std::size_t first) {
  for (std::size_t i = first + 1; i < elements.size(); ++i) {
    if (!elements[i].node) return false;
  }
  return true;
}

// Each offline module in its place, from the highest index down, so that
// each index still names its module. Only offline modules go, whatever
// fails.
void RemoveInPlace(const TZDataPtr& modules, const std::vector<Element>& elements) {
  for (std::size_t i = elements.size(); i-- > 0;) {
    if (elements[i].offline) modules->RemoveAt(static_cast<unsigned>(i));
  }
}

// The compaction of the array from its first offline module on, which
// knows what it has changed so far so that it can undo it.
class Compaction {
 public:
  Compaction(const TZDataPtr& modules, const std::vector<Element>& elements, unsigned first)
      : modules_(modules),
        elements_(elements),
        first_(first),
        written_(first),
        length_(static_cast<unsigned>(elements.size())) {}

  // A change that throws or fails is undone; the exception goes on.
  void Run() {
    try {
      if (WriteKept() && RemoveTail()) return;
    } catch (...) {
      Undo();
      throw;
    }
    Undo();
  }

 private:
  // Each element that stays, over the next place from first_ on. An element
  // not yet written still sits at its own place, beyond written_.
  bool WriteKept() {
    for (std::size_t i = first_ + 1; i < elements_.size(); ++i) {
      if (elements_[i].offline) continue;
      if (FAILED(modules_->SetChildAt(written_, elements_[i].node.Visitor()))) return false;
      ++written_;
    }
    return true;
  }

  // What is left beyond the written places: the last element each time.
  bool RemoveTail() {
    while (length_ > written_) {
      if (FAILED(modules_->RemoveAt(length_ - 1))) return false;
      --length_;
    }
    return true;
  }

  // The removed tail back first, then the written places, from the highest
  // down: the element that a place held is back in its own place (or was
  // never moved) before the place is given back its former element. Stops
  // at the first failure, with nothing that stays missing.
  void Undo() noexcept {
    try {
      for (; length_ < elements_.size(); ++length_) {
        if (FAILED(modules_->AppendChild(elements_[length_].node.Visitor()))) return;
      }
      for (; written_ > first_; --written_) {
        const unsigned at = written_ - 1;
        if (FAILED(modules_->SetChildAt(at, elements_[at].node.Visitor()))) return;
      }
    } catch (...) {
    }
  }

  const TZDataPtr& modules_;
  const std::vector<Element>& elements_;
  const unsigned first_;
  unsigned written_;  // the places [first_, written_) hold the elements that stay
  unsigned length_;   // the array's length
};

}  // namespace

void RemoveOfflineModules(const TZDataPtr& modules) {
  const std::vector<Element> elements = ReadElements(modules);
  const std::size_t first = FirstOffline(elements);
  if (first == elements.size()) return;
  if (!AllNodesAfter(elements, first)) {
    RemoveInPlace(modules, elements);
    return;
  }
  Compaction(modules, elements, static_cast<unsigned>(first)).Run();
}

}  // namespace Model
}  // namespace UtilTZ

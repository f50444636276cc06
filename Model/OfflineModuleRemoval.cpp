#include "Model/OfflineModuleRemoval.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::TZDataPtr;

namespace {

// One element of the array as it was before the removal. The removal holds
// a reference to each offline module, which it may take out of the array
// before it knows that it will not have to put it back. An element that
// stays needs none: the array holds it in one place or another throughout
// (see Compaction), and giving the reference up while the node is at hand
// spares a walk over every node at the end.
struct Element {
  UtilTZ::Data::ITZDataVisitor* node = nullptr;  // null: not read, or not a node
  TZDataPtr held;                                // offline modules only
  bool offline = false;
};

// Each offline module in its place, from the highest index down, so that
// each index still names its module. The indices are collected first, so
// that memory running out while they are leaves the array as it was.
void RemoveInPlace(const TZDataPtr& modules) {
  unsigned count = 0;
  modules->GetCount(&count);
  std::vector<unsigned> offline;
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr element;
    modules->GetChildAt(i, &element.Visitor());
    if (element && IsOfflineModule(element)) offline.push_back(i);
  }
  for (auto at = offline.rbegin(); at != offline.rend(); ++at) modules->RemoveAt(*at);
}

// The compaction of the array in one walk, which knows what it has changed
// so far so that it can undo it. Each element is read in turn; from the
// first offline module on, each element that stays is written over the next
// place from there (while its node is at hand); the tail left over goes at
// the end.
//
// At every step the array holds each element that stays in one place or
// another: a place is overwritten only when it held an offline module or an
// element already written at a lower place, and an element is removed from
// the tail only once it is written lower down. So only the offline modules
// need a reference of the removal's own.
class Compaction {
 public:
  enum class Result {
    Done,      // the offline modules are out
    NotANode,  // an element after the first offline module is not a node; undone
    Failed,    // a change failed; undone as far as it could be
  };

  // The list of the elements is the one allocation, made before any change.
  explicit Compaction(const TZDataPtr& modules) : modules_(modules) {
    modules_->GetCount(&length_);
    elements_.resize(length_);
    first_ = written_ = length_;
  }

  // A change that throws is undone, and the exception goes on.
  Result Run() {
    Result result = Result::Failed;
    try {
      result = Walk();
      if (result == Result::Done && RemoveTail()) return Result::Done;
    } catch (...) {
      Undo();
      throw;
    }
    if (!Undo()) return Result::Failed;
    return result == Result::NotANode ? Result::NotANode : Result::Failed;
  }

 private:
  // Reads the elements in turn; from the first offline module on, writes
  // each one that stays over the next place.
  Result Walk() {
    for (unsigned i = 0; i < elements_.size(); ++i) {
      Element& element = elements_[i];
      TZDataPtr node;
      modules_->GetChildAt(i, &node.Visitor());
      element.offline = node && IsOfflineModule(node);
      element.node = node.Visitor();
      if (element.offline) {
        if (first_ == elements_.size()) first_ = written_ = i;
        element.held = std::move(node);
      } else if (first_ < elements_.size()) {
        // A value that is not a node cannot be written elsewhere unchanged.
        if (!node) return Result::NotANode;
        if (FAILED(modules_->SetChildAt(written_, element.node))) return Result::Failed;
        ++written_;
      }
    }
    return Result::Done;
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
  // at the first failure, with nothing that stays missing; true when all is
  // back.
  bool Undo() noexcept {
    try {
      for (; length_ < elements_.size(); ++length_) {
        if (FAILED(modules_->AppendChild(elements_[length_].node))) return false;
      }
      for (; written_ > first_; --written_) {
        const unsigned at = written_ - 1;
        if (FAILED(modules_->SetChildAt(at, elements_[at].node))) return false;
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  const TZDataPtr& modules_;
  std::vector<Element> elements_;
  unsigned length_ = 0;   // the array's length
  unsigned first_ = 0;    // the first offline module; the length when none was met
  unsigned written_ = 0;  // the places [first_, written_) hold elements that stay
};

}  // namespace

bool IsOfflineModule(const TZDataPtr& module) {
  bool offline = false;
  module->GetBool(kOfflineModuleKey, &offline);
  return offline;
}

void RemoveOfflineModules(const TZDataPtr& modules) {
  if (Compaction(modules).Run() == Compaction::Result::NotANode) RemoveInPlace(modules);
}

}  // namespace Model
}  // namespace UtilTZ

# ctest script: what a class derived from the page model may write. Its own
# members, functions and destructor compile; an override of AddRef, Release
# or OnFinish does not (they are final: an override would run while nothing
# keeps the object, or could not tell the host's last reference).
#   -DCXX_COMPILER=<compiler> -DSOURCE_DIR=<project root> -DWORK_DIR=<scratch>
cmake_minimum_required(VERSION 3.24)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(prologue [[
#include <string>
#include <vector>
#include "Model/PageServiceGetPageModel.h"
using UtilTZ::Model::PageServiceGetPageModel;
]])

function(compile name body expect_ok)
  set(file ${WORK_DIR}/${name}.cpp)
  file(WRITE ${file} "${prologue}${body}")
  execute_process(
    COMMAND ${CXX_COMPILER} -std=c++17 -fsyntax-only -I${SOURCE_DIR} ${file}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: a derived class that may be written did not compile:\n${err}")
  endif()
  if(NOT expect_ok)
    if(result EQUAL 0)
      message(FATAL_ERROR "${name}: an override of a final operation compiled")
    endif()
    if(NOT err MATCHES "final")
      message(FATAL_ERROR "${name}: refused for another reason than final:\n${err}")
    endif()
  endif()
endfunction()

compile(own_members [[
class Derived : public PageServiceGetPageModel {
 public:
  void Ask(int* id, const UtilTZ::Data::TZDataPtr& params) {
    pages_.push_back("asked");
    Request(id, params, false, false);
  }
 protected:
  ~Derived() override { pages_.clear(); }
 private:
  std::vector<std::string> pages_;
};
int main() { (new Derived())->Release(); }
]] TRUE)
compile(override_on_finish [[
class Derived : public PageServiceGetPageModel {
 public:
  void STDMETHODCALLTYPE OnFinish(UtilTZ::Network::ITZNetworkResponse* r) override {
    PageServiceGetPageModel::OnFinish(r);
  }
};
]] FALSE)
compile(override_release [[
class Derived : public PageServiceGetPageModel {
 public:
  ULONG STDMETHODCALLTYPE Release() override { return PageServiceGetPageModel::Release(); }
};
]] FALSE)
compile(override_add_ref [[
class Derived : public PageServiceGetPageModel {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return PageServiceGetPageModel::AddRef(); }
};
]] FALSE)

#!/usr/bin/env bash
# Checks the dynamic symbol table of the TZDataModel shared library: it
# exports the page model with its reference-counting base, the mark-label
# helpers and the host interfaces' type information, and nothing else.
# Usage: check_exports.sh path/to/libTZDataModel.so
set -euo pipefail
lib="$1"

symbols="$(nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' | sort -u)"

allowed='^(UtilTZ::Model::|UtilTZ::Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback>::|(vtable|typeinfo|typeinfo name) for UtilTZ::(Model::|Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback>)|non-virtual thunk to UtilTZ::)'
status=0
unexpected="$(grep -Ev "$allowed" <<<"$symbols" || true)"
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"
  echo "$unexpected"
  status=1
fi

required=(
  'UtilTZ::Model::SplitMarkLabelList('
  'UtilTZ::Model::GetMarkLabelPictureUrl('
  'UtilTZ::Model::PageServiceGetPageModel::PageServiceGetPageModel('
  'UtilTZ::Model::PageServiceGetPageModel::Request('
  'UtilTZ::Model::PageServiceGetPageModel::OnFinish('
  'UtilTZ::Model::PageServiceGetPageModel::RemoveOfflineModule('
  'UtilTZ::Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback>::AddRef('
  'UtilTZ::Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback>::Release('
  'UtilTZ::Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback>::QueryInterface('
  'vtable for UtilTZ::Model::PageServiceGetPageModel'
)
for r in "${required[@]}"; do
  if ! grep -qF "$r" <<<"$symbols"; then
    echo "missing export: $r"
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  echo "exports ok: $(wc -l <<<"$symbols") symbols"
fi
exit "$status"

// Marks the library's exported interface: the model's name for the export
// macro of the conversion layer (TZDATAMODEL_API, see Convert/Export.h).
#ifndef TZ_MODEL_EXPORT_H_
#define TZ_MODEL_EXPORT_H_

#include "Convert/Export.h"

#endif  // TZ_MODEL_EXPORT_H_

// Marks the library's exported interface. The library is built with hidden
// visibility; only what carries TZDATAMODEL_API is visible to the host. The
// conversion layer is the lowest one that exports (the mark-label helpers);
// the model uses the same macro through Model/Export.h.
#ifndef TZ_CONVERT_EXPORT_H_
#define TZ_CONVERT_EXPORT_H_

#define TZDATAMODEL_API __attribute__((visibility("default")))

#endif  // TZ_CONVERT_EXPORT_H_

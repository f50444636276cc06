// Marks the library's exported interface. The library is built with hidden
// visibility; only what carries TZDATAMODEL_API is visible to the host.
#ifndef TZ_MODEL_EXPORT_H_
#define TZ_MODEL_EXPORT_H_

#define TZDATAMODEL_API __attribute__((visibility("default")))

#endif  // TZ_MODEL_EXPORT_H_

// The component module: what the library registers with the host (one class, one contract id,
// no categories) and how it creates instances of the service class.
#pragma once

#include "host/generic_module.h"

namespace zl::host {

// "@" + maker's domain + "/XPCOM/Zephlock;1"; the domain is a build setting.
extern const char kZephlockContractID[];

// The module record (version 2) that NSModule points at.
extern const ModuleRecord kZephlockModule;

// The constructor procedure: a new zephlock handed out as |iid|. Refuses aggregation
// (NS_ERROR_NO_AGGREGATION) and unknown interfaces (NS_ERROR_NO_INTERFACE, the instance is
// deleted again); |*result| is null on every failure.
nsresult ZephlockConstructor(nsISupports* outer, const nsIID& iid, void** result);

}  // namespace zl::host

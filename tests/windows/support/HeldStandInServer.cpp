/*
 * Creates the updater object in its local server and holds it.
 */
#include "HeldStandInServer.h"

#include "UpdaterInterfaces.h"

HeldStandInServer::HeldStandInServer() {
    result_ = CoCreateInstance(CLSID_UpdaterWebClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&updater_));
}

// hostkit: the host application server as a library (for arbi-host and for tests).
// Host (root interface, pack service, process context, log service, host-side services),
// HostCallContext, HostMessage, Reply JSON and GBK text conversion. See each header.
#pragma once

#include "platform/host/gbk_text.h"
#include "platform/host/host.h"
#include "platform/host/host_call_context.h"
#include "platform/host/host_log.h"
#include "platform/host/host_message.h"
#include "platform/host/reply_json.h"
#include "arbi/host_ptr.h"
#include "platform/pack/request_builder.h"

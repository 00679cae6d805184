// The stateful endpoints of the fake service: what it answers when no
// scripted rule takes a request. Each reads its body as the request record
// (anything else: 422 invalid-request), authorises the caller's bound device
// (ServiceModel::authorise) and calls the model.
//
//   POST invitation/create       {"group_id":int|null,"invitation_id":<64 hex>,"is_encrypted":bool,
//                                 "payload":<URL-safe base64, padded>}
//                                -> 200 {"group_id","invitation_id","status":"created"}
//   POST blob/report-held-files  {"content_fingerprints":[<UUID text>...]} -> 200 {}
#pragma once

namespace vantro_test {

class FakeService;

// Registers the handlers (FakeService does so when it is made; a test's own
// serve() replaces one).
void serve_stateful_endpoints(FakeService& service);

}  // namespace vantro_test

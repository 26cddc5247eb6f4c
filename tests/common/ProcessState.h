// The one reset point for what lives as long as the test process: the shared link state, the
// engine pointer and the exported functions' globals, the logger, the time facility, the platform
// layer's folders and the recording host. test_main runs it before every test, so no test sees
// what another left behind, whatever their order.
#pragma once

namespace testsupport {

// An engine still in pL is not destroyed: its threads may outlive the test that built it (a test
// that owns its engine deletes it itself).
void ResetProcessState();

}  // namespace testsupport

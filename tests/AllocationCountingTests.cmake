# The engine test files that prove a call allocates nothing, or make an
# allocation fail: only their programs link the counting operator new, which
# replaces the global one in every program that links it. Read by the native
# and the Windows test builds alike.
set(wendlow_allocation_counting_tests AudioCallbackTests LifecycleTests ParameterStateTests TapeModelTests)

#!powershell
# vennic_update for Windows hosts, which run PowerShell modules only: runs vennic-cli.exe update
# and returns its report, as vennic_update.py does elsewhere. Documented in win_vennic_update.py.

#AnsibleRequires -CSharpUtil Ansible.Basic
#Requires -Module Ansible.ModuleUtils.ArgvParser
#Requires -Module Ansible.ModuleUtils.CommandUtil

$argument_spec = @{
    options = @{
        devices = @{ type = "list"; elements = "str"; required = $true }
        image = @{ type = "path"; required = $true }
        model = @{ type = "str"; required = $true }
        cli = @{ type = "path" }
        jobs = @{ type = "int" }
        canary = @{ type = "int" }
        max_failures = @{ type = "int" }
        timeout_ms = @{ type = "int" }
        retries = @{ type = "int" }
        retransmit = @{ type = "str"; choices = "adaptive", "fixed" }
        windowsize = @{ type = "int" }
        blksize = @{ type = "int" }
        rollover = @{ type = "int"; choices = 0, 1 }
        report = @{ type = "path" }
    }
    supports_check_mode = $true
}
$module = [Ansible.Basic.AnsibleModule]::Create($args, $argument_spec)

# Module parameter and the vennic-cli option it becomes, passed only when the parameter is set.
$transferOptions = [ordered]@{
    jobs = "--jobs"
    canary = "--canary"
    max_failures = "--max-failures"
    timeout_ms = "--timeout-ms"
    retries = "--retries"
    retransmit = "--retransmit"
    windowsize = "--windowsize"
    blksize = "--blksize"
    rollover = "--rollover"
}

$module.Result.updated = @()
$module.Result.not_updated = @()
$devices = @($module.Params.devices)
if ($devices.Count -eq 0) {
    $module.FailJson("devices names no device")
}

$cli = $module.Params.cli
if ($cli) {
    if (-not (Test-Path -LiteralPath $cli -PathType Leaf)) {
        $module.FailJson("vennic-cli is not an executable file at $cli")
    }
}
else {
    $found = Get-Command -Name "vennic-cli.exe" -CommandType Application -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if (-not $found) {
        $module.FailJson("vennic-cli is not on the PATH of the managed host; install the package or set cli")
    }
    $cli = $found.Path
}

# The last line that says something, past the hint vennic-cli adds to a command line it did not
# understand.
Function Get-LastLine([string]$Text) {
    $hint = "Run with --help for more information."
    $lines = @($Text -split "`r?`n" | Where-Object { $_.Trim() -and $_.Trim() -ne $hint })
    if ($lines.Count -gt 0) { $lines[-1] } else { "" }
}

Function Get-Why($Run, [string]$Otherwise) {
    $why = Get-LastLine $Run.stderr
    if (-not $why) { $why = Get-LastLine $Run.stdout }
    if (-not $why) { $why = $Otherwise }
    $why
}

Function Invoke-Cli([string[]]$Arguments) {
    $argv = @($cli) + $Arguments
    $module.Result.cmd = $argv
    $run = Run-Command -command (Argv-ToString -arguments $argv)
    $module.Result.rc = $run.rc
    $module.Result.stdout = $run.stdout
    $module.Result.stderr = $run.stderr
    $run
}

# What tells one file at Path from another written there later; $null when there is none.
Function Get-FileIdentity([string]$Path) {
    $item = Get-Item -LiteralPath $Path -Force -ErrorAction SilentlyContinue
    if ($null -eq $item) { return $null }
    "$($item.Length) $($item.CreationTimeUtc.Ticks) $($item.LastWriteTimeUtc.Ticks)"
}

# The report vennic-cli wrote at Path in this run, or $null (missing, older, unreadable).
Function Read-Report([string]$Path, $IdentityBefore) {
    $identity = Get-FileIdentity $Path
    if ($null -eq $identity -or $identity -eq $IdentityBefore) { return $null }
    try {
        $text = [System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8)
        $report = ConvertFrom-Json -InputObject $text
    }
    catch {
        return $null
    }
    if ($null -eq $report -or $report.PSObject.Properties.Name -notcontains "devices") {
        return $null
    }
    $report
}

if ($module.CheckMode) {
    $run = Invoke-Cli @("check", "--file", $module.Params.image, "--device", $module.Params.model)
    if ($run.rc -ne 0) {
        $module.FailJson((Get-Why $run "vennic-cli check exited with $($run.rc)"))
    }
    $module.Result.changed = $true
    $module.Result.msg = "The image carries the signature of $($module.Params.model); " +
        "$($devices.Count) device(s) would be updated"
    $module.ExitJson()
}

# Without a report path the report goes to the module's own temporary folder, removed at its end.
$reportPath = $module.Params.report
if (-not $reportPath) {
    $reportPath = Join-Path $module.Tmpdir "report.json"
}

$arguments = @("update", "--file", $module.Params.image, "--device", $module.Params.model)
foreach ($address in $devices) {
    $arguments += @("--address", $address)
}
foreach ($name in $transferOptions.Keys) {
    if ($null -ne $module.Params[$name]) {
        $arguments += @($transferOptions[$name], [string]$module.Params[$name])
    }
}
$arguments += @("--report", $reportPath)

$before = Get-FileIdentity $reportPath
$run = Invoke-Cli $arguments
$report = Read-Report $reportPath $before

# Addresses compared exactly: the report names each device as it was given.
$results = New-Object -TypeName 'System.Collections.Generic.Dictionary[string, object]'
if ($null -ne $report) {
    foreach ($device in @($report.devices)) {
        if ($null -ne $device -and $device.PSObject.Properties.Name -contains "address") {
            $results[[string]$device.address] = $device
        }
    }
}
$updated = @()
$notUpdated = @()
$why = @()
foreach ($address in $devices) {
    if ($results.ContainsKey($address) -and $results[$address].result -eq "updated") {
        $updated += $address
    }
    else {
        $notUpdated += $address
        if ($results.ContainsKey($address)) {
            $why += "$address ($($results[$address].result): $($results[$address].message))"
        }
        else {
            $why += "$address (not in the report)"
        }
    }
}
$module.Result.updated = $updated
$module.Result.not_updated = $notUpdated
$module.Result.changed = $updated.Count -gt 0

if ($null -eq $report) {
    $module.FailJson("vennic-cli update wrote no report (exit $($run.rc)): " + (Get-Why $run "no message"))
}
$module.Result.report = $report
if ($notUpdated.Count -gt 0 -or $run.rc -ne 0) {
    $detail = if ($why.Count -gt 0) { $why -join "; " } else { Get-LastLine $run.stderr }
    $module.FailJson("$($notUpdated.Count) of $($devices.Count) device(s) not updated: $detail")
}
$module.Result.msg = "$($updated.Count) of $($devices.Count) device(s) updated"
$module.ExitJson()

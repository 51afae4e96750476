#!powershell
# vennic_update for Windows hosts, which run PowerShell modules only: runs vennic-cli.exe update
# and returns its report, as vennic_update.py does elsewhere. Documented in win_vennic_update.py.

#AnsibleRequires -CSharpUtil Ansible.Basic
#Requires -Module Ansible.ModuleUtils.AddType
#Requires -Module Ansible.ModuleUtils.ArgvParser

$argument_spec = @{
    options = @{
        devices = @{ type = "list"; elements = "str" }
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
        reports_dir = @{ type = "path" }
        retry_failed = @{ type = "path" }
        force = @{ type = "bool"; default = $false }
    }
    required_one_of = @(, @("devices", "retry_failed"))
    supports_check_mode = $true
}
$module = [Ansible.Basic.AnsibleModule]::Create($args, $argument_spec)

# Module parameter and the vennic-cli update option it becomes, passed only when the parameter is
# set. tests/ansible/option_lists_test.py holds this list and $argument_spec against vennic-cli's
# own table of options.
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
    retry_failed = "--retry-failed"
}

$module.Result.updated = @()
$module.Result.not_updated = @()
$module.Result.skipped_by_record = @()
$devices = @($module.Params.devices | Where-Object { $null -ne $_ })
if ($devices.Count -eq 0 -and -not $module.Params.retry_failed) {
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

# vennic-cli runs with --end-with-parent: when this module's process ends, however it ends,
# vennic-cli stops as on a first Ctrl+C, records the devices it had not finished as interrupted
# and writes its report; the uploads it started end with it. No job object ends it here: one
# that ended it with this process would end it before its report is written.
Add-CSharpType -AnsibleModule $module -References @'
using System.Diagnostics;
using System.Text;

namespace Vennic.Fleet
{
    public class CliRun
    {
        public int rc;
        public string stdout;
        public string stderr;
    }

    public static class Cli
    {
        // Runs program with the command line arguments (its arguments, quoted as Windows
        // programs read them) and returns its exit status and output.
        public static CliRun Run(string program, string arguments)
        {
            ProcessStartInfo start = new ProcessStartInfo(program, arguments);
            start.UseShellExecute = false;
            start.CreateNoWindow = true;
            start.RedirectStandardInput = true;
            start.RedirectStandardOutput = true;
            start.RedirectStandardError = true;
            start.StandardOutputEncoding = new UTF8Encoding(false);
            start.StandardErrorEncoding = new UTF8Encoding(false);
            using (Process process = Process.Start(start))
            {
                process.StandardInput.Close();
                var stdout = process.StandardOutput.ReadToEndAsync();
                string stderr = process.StandardError.ReadToEnd();
                process.WaitForExit();
                CliRun run = new CliRun();
                run.rc = process.ExitCode;
                run.stdout = stdout.Result;
                run.stderr = stderr;
                return run;
            }
        }
    }
}
'@

Function Invoke-Cli([string[]]$Arguments) {
    $module.Result.cmd = @($cli) + $Arguments
    $run = [Vennic.Fleet.Cli]::Run($cli, (Argv-ToString -arguments $Arguments))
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

# Each device of an earlier report, by its address, and whether it took this image (SHA-256) for
# this model. The digest and the model's name compare ignoring case, as vennic_update.py compares
# them (and addresses, as the hashtables keyed by them do here); a result is vennic-cli's own word.
Function Get-TookImage($Report, $Sha256) {
    $same = $null -ne $Sha256 -and [string]$Report.image.sha256 -ieq $Sha256 -and
        [string]$Report.model.name -ieq $module.Params.model
    foreach ($device in @($Report.devices)) {
        if ($null -ne $device -and $device.address -is [string]) {
            [pscustomobject]@{ Address = $device.address; Took = [bool]($same -and $device.result -ceq "updated") }
        }
    }
}

$sha256 = $null
if (Test-Path -LiteralPath $module.Params.image -PathType Leaf) {
    $sha256 = (Get-FileHash -LiteralPath $module.Params.image -Algorithm SHA256).Hash.ToLowerInvariant()
}

# The devices whose last record in reports_dir says updated with this image and model: the
# record is the source of truth, since a TFTP device cannot be asked which image it holds.
$skipped = @()
$reportsDir = $module.Params.reports_dir
if ($reportsDir -and -not $module.Params.force -and (Test-Path -LiteralPath $reportsDir -PathType Container)) {
    $took = @{}
    # By the UTC time in the name, then by the number that tells runs of one second apart
    # (STAMP.json, STAMP-1.json, ..., STAMP-10.json), which the names alone do not sort.
    $byTime = @{ Expression = { $_.BaseName -replace '-\d{1,9}$', '' } }
    $byNumber = @{ Expression = { if ($_.BaseName -match '-(\d{1,9})$') { [long]$Matches[1] } else { 0 } } }
    foreach ($file in @(Get-ChildItem -LiteralPath $reportsDir -Filter "*.json" | Sort-Object $byTime, $byNumber)) {
        $earlier = Read-Report $file.FullName $null
        if ($null -eq $earlier -or $earlier.refused) { continue }
        foreach ($device in @(Get-TookImage $earlier $sha256)) {
            $took[$device.Address] = $device.Took
        }
    }
    $skipped = @($devices | Where-Object { $took[$_] -eq $true })
    $devices = @($devices | Where-Object { $took[$_] -ne $true })
}
# A second pass does not send the image again to the devices its report says took it: they are
# skipped by that record.
if ($module.Params.retry_failed) {
    $earlier = Read-Report $module.Params.retry_failed $null
    if ($null -ne $earlier -and -not $earlier.refused) {
        $skipped += @(Get-TookImage $earlier $sha256 | Where-Object { $_.Took } | ForEach-Object { $_.Address })
    }
}
$module.Result.skipped_by_record = $skipped
if ($devices.Count -eq 0 -and -not $module.Params.retry_failed) {
    $module.Result.changed = $false
    $module.Result.msg = "every device took this image already, by its record"
    $module.ExitJson()
}

$arguments = @("update", "--end-with-parent", "--file", $module.Params.image, "--device", $module.Params.model)
foreach ($address in $devices) {
    $arguments += @("--address", $address)
}
foreach ($name in $transferOptions.Keys) {
    if ($null -ne $module.Params[$name]) {
        $arguments += @($transferOptions[$name], [string]$module.Params[$name])
    }
}

# Every check of an update, and nothing sent.
if ($module.CheckMode) {
    $run = Invoke-Cli ($arguments + @("--dry-run"))
    if ($run.rc -ne 0) {
        $module.FailJson((Get-Why $run "vennic-cli update --dry-run exited with $($run.rc)"))
    }
    $would = @($run.stdout -split "`r?`n" | Where-Object { $_.StartsWith("  ") } | ForEach-Object { $_.Trim() })
    if ($module.DiffMode) {
        $module.Diff.before = ""
        $module.Diff.after = ($would | ForEach-Object { "${_}: $($module.Params.model)`n" }) -join ""
    }
    $module.Result.changed = $would.Count -gt 0
    $module.Result.msg = "$($would.Count) device(s) would be updated; " +
        "$($module.Result.skipped_by_record.Count) skipped by their record"
    $module.ExitJson()
}

# Without a report path the report goes to a new file in reports_dir, or else to the module's
# own temporary folder, removed at its end.
$reportPath = $module.Params.report
if (-not $reportPath -and $reportsDir) {
    New-Item -ItemType Directory -Path $reportsDir -Force | Out-Null
    $stamp = [DateTime]::UtcNow.ToString("yyyyMMdd'T'HHmmss'Z'")
    $reportPath = Join-Path $reportsDir "$stamp.json"
    $n = 1
    while (Test-Path -LiteralPath $reportPath) {
        $reportPath = Join-Path $reportsDir "$stamp-$n.json"
        $n++
    }
    $module.Result.report_path = $reportPath
}
if (-not $reportPath) {
    $reportPath = Join-Path $module.Tmpdir "report.json"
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
# A second pass adds the devices of the earlier report.
$named = @($devices) + @($results.Keys | Where-Object { $devices -notcontains $_ })
foreach ($address in $named) {
    if ($results.ContainsKey($address) -and $results[$address].result -ceq "updated") {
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
if ($report.refused) {
    $module.FailJson([string]$report.refused)
}
if ($notUpdated.Count -gt 0 -or $run.rc -ne 0) {
    $detail = if ($why.Count -gt 0) { $why -join "; " } else { Get-LastLine $run.stderr }
    $module.FailJson("$($notUpdated.Count) of $($named.Count) device(s) not updated: $detail")
}
$module.Result.msg = "$($updated.Count) of $($named.Count) device(s) updated; " +
    "$($module.Result.skipped_by_record.Count) skipped by their record"
$module.ExitJson()
